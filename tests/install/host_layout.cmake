# SPDX-License-Identifier: Apache-2.0
# Run with cmake -P. Builds the host project HOST_SOURCE_DIR against the
# package installed in PREFIX, in the layout LAYOUT ("plain", "static",
# "shared" with CMake; "makefile" with make and pkg-config; "qmake" with qmake
# and pkg-config), and runs each of
# its executables with a virtual camera (RUN_WITH_CAMERA), or without a camera
# where the sandbox is not allowed.
cmake_minimum_required(VERSION 3.16)

foreach(_var BUILD_DIR PREFIX WORK_DIR LAYOUT HOST_SOURCE_DIR RUN_WITH_CAMERA GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
        message(FATAL_ERROR "host_layout.cmake: ${_var} is not set")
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
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(_host_build "${WORK_DIR}/build")
set(_run_dir "${WORK_DIR}/run")
file(MAKE_DIRECTORY "${_host_build}" "${_run_dir}")

# The same compiler and flags as the build tree, so that a sanitizer build's
# plug-in loads into a host built alike.
if(LAYOUT STREQUAL "makefile" OR LAYOUT STREQUAL "qmake")
    file(GLOB_RECURSE _pc_files "${PREFIX}/*/analogcamera.pc")
    get_filename_component(_pc_dir "${_pc_files}" DIRECTORY)
    # The Debian package's file names /usr, where it goes on a machine; in a
    # root of its own the host builds against a copy naming the root, as a
    # build against a system root would.
    file(STRINGS "${_pc_files}" _pc_prefix REGEX "^prefix=")
    get_filename_component(_prefix "${PREFIX}" ABSOLUTE)
    if(NOT _pc_prefix STREQUAL "prefix=${_prefix}")
        file(READ "${_pc_files}" _pc_text)
        string(REGEX REPLACE "^prefix=[^\n]*" "prefix=${_prefix}" _pc_text "${_pc_text}")
        set(_pc_dir "${WORK_DIR}/pkgconfig")
        file(WRITE "${_pc_dir}/analogcamera.pc" "${_pc_text}")
        message(STATUS "${_pc_prefix} in ${_pc_files}: the host uses a copy with prefix=${_prefix}")
    endif()
    set(_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${_pc_dir}")
    if(LAYOUT STREQUAL "makefile")
        run_step("make host" ${_env}
            make -C "${HOST_SOURCE_DIR}" "BUILD=${_host_build}" "CXX=${CXX_COMPILER}"
            "CXXFLAGS=-O1 -g ${CXX_FLAGS}" "LDFLAGS=${EXE_LINKER_FLAGS}")
    else()
        run_step("qmake host" ${_env} qmake -o "${_host_build}/Makefile"
            "${HOST_SOURCE_DIR}/camerahost.pro"
            "QMAKE_CXX=${CXX_COMPILER}" "QMAKE_LINK=${CXX_COMPILER}"
            "QMAKE_CXXFLAGS+=${CXX_FLAGS}" "QMAKE_LFLAGS+=${EXE_LINKER_FLAGS}")
        run_step("make host" ${_env} make -C "${_host_build}")
    endif()
else()
    run_step("configure host" "${CMAKE_COMMAND}"
        -S "${HOST_SOURCE_DIR}" -B "${_host_build}" -G "${GENERATOR}"
        "-DHOST_LAYOUT=${LAYOUT}"
        "-DCMAKE_BUILD_TYPE=${BUILD_CONFIG}"
        "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
        "-DCMAKE_SHARED_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
        "-DCMAKE_PREFIX_PATH=${PREFIX}"
        "-DEXPECTED_PREFIX=${PREFIX}")
    set(_config_args)
    if(BUILD_CONFIG)
        set(_config_args --config "${BUILD_CONFIG}")
    endif()
    run_step("build host" "${CMAKE_COMMAND}" --build "${_host_build}" ${_config_args})
endif()

file(GLOB _hosts "${_host_build}/camerahost*" "${_host_build}/${BUILD_CONFIG}/camerahost*")
list(FILTER _hosts EXCLUDE REGEX "\\.[a-z]+$")
if(NOT _hosts)
    message(FATAL_ERROR "build host: no camerahost executable in ${_host_build}")
endif()

# Run from an empty directory: the driver reads its optional face-recognition
# configuration relative to the working directory.
foreach(_host IN LISTS _hosts)
    execute_process(COMMAND "${RUN_WITH_CAMERA}" "${BUILD_DIR}" "${_host}"
        WORKING_DIRECTORY "${_run_dir}"
        RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(_result STREQUAL "77")
        message(STATUS "no sandbox here: ${_host} runs without a camera")
        execute_process(COMMAND "${_host}"
            WORKING_DIRECTORY "${_run_dir}"
            RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    endif()
    message("${_out}")
    if(NOT _result STREQUAL "0")
        message(FATAL_ERROR "run ${_host} failed (${_result})")
    endif()
    message(STATUS "run ${_host}: ok")
endforeach()
