# Run with cmake -P. Installs BUILD_DIR into a fresh prefix under WORK_DIR,
# configures and builds the host project HOST_SOURCE_DIR against it and runs
# the host, which loads the installed plug-in.
cmake_minimum_required(VERSION 3.16)

foreach(_var BUILD_DIR WORK_DIR HOST_SOURCE_DIR PROJECT_MODULE_DIR GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
        message(FATAL_ERROR "install_host.cmake: ${_var} is not set")
    endif()
endforeach()

# Runs a step; on failure prints its output and stops with the step's name.
function(run_step _name)
    execute_process(COMMAND ${ARGN}
        RESULT_VARIABLE _result
        OUTPUT_VARIABLE _out
        ERROR_VARIABLE _out)
    if(NOT _result STREQUAL "0")
        list(JOIN ARGN " " _command)
        message(FATAL_ERROR "${_name} failed (${_result}):\n${_command}\n${_out}")
    endif()
    message(STATUS "${_name}: ok")
    set(step_output "${_out}" PARENT_SCOPE)
endfunction()

# Cleared on every run but left in place afterwards, so a failure can be looked into.
file(REMOVE_RECURSE "${WORK_DIR}")
set(_prefix "${WORK_DIR}/prefix")
set(_host_build "${WORK_DIR}/host-build")
set(_run_dir "${WORK_DIR}/run")
file(MAKE_DIRECTORY "${_prefix}" "${_host_build}" "${_run_dir}")

set(_config_args)
if(BUILD_CONFIG)
    set(_config_args --config "${BUILD_CONFIG}")
endif()

# Installs everything the tree installs, so the whole tree must be built.
run_step("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_prefix}" ${_config_args})

file(GLOB_RECURSE _installed_plugins "${_prefix}/*libanalogcamera.so")
if(NOT _installed_plugins)
    message(FATAL_ERROR "install: no libanalogcamera.so under ${_prefix}")
endif()

# A relocatable package names neither the build tree nor the source tree.
get_filename_component(_source_dir "${PROJECT_MODULE_DIR}" DIRECTORY)
file(GLOB_RECURSE _package_files "${_prefix}/*.cmake")
if(NOT _package_files)
    message(FATAL_ERROR "install: no package configuration under ${_prefix}")
endif()
foreach(_file IN LISTS _package_files)
    file(READ "${_file}" _content)
    # The prefix itself lies inside the build tree here.
    string(REPLACE "${_prefix}" "" _content "${_content}")
    foreach(_tree "${BUILD_DIR}" "${_source_dir}")
        string(FIND "${_content}" "${_tree}" _at)
        if(NOT _at EQUAL -1)
            message(FATAL_ERROR "install: ${_file} refers to ${_tree}")
        endif()
    endforeach()
endforeach()

# The same compiler and flags as the build tree, so that a sanitizer build's
# plug-in loads into a host built alike.
run_step("configure host" "${CMAKE_COMMAND}"
    -S "${HOST_SOURCE_DIR}" -B "${_host_build}" -G "${GENERATOR}"
    "-DCMAKE_BUILD_TYPE=${BUILD_CONFIG}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_PREFIX_PATH=${_prefix}"
    "-DEXPECTED_PREFIX=${_prefix}")

run_step("build host" "${CMAKE_COMMAND}" --build "${_host_build}" ${_config_args})

find_program(_host camerahost PATHS "${_host_build}" "${_host_build}/${BUILD_CONFIG}"
    NO_DEFAULT_PATH NO_CACHE)
if(NOT _host)
    message(FATAL_ERROR "build host: no camerahost executable in ${_host_build}")
endif()

# Run from an empty directory: the driver reads its optional face-recognition
# configuration relative to the working directory.
execute_process(COMMAND "${_host}"
    WORKING_DIRECTORY "${_run_dir}"
    RESULT_VARIABLE _result
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _out)
message("${_out}")
if(NOT _result STREQUAL "0")
    message(FATAL_ERROR "run host failed (${_result})")
endif()
message(STATUS "run host: ok")
