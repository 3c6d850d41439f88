# SPDX-License-Identifier: Apache-2.0
# Run with cmake -P. Installs BUILD_DIR into PREFIX (emptied first) and checks
# that the package is there and relocatable. The host layouts then build
# against it (host_layout.cmake).
cmake_minimum_required(VERSION 3.16)

foreach(_var BUILD_DIR PREFIX SOURCE_DIR)
    if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
        message(FATAL_ERROR "install_package.cmake: ${_var} is not set")
    endif()
endforeach()

# Cleared on every run but left in place afterwards, so a failure can be looked into.
file(REMOVE_RECURSE "${PREFIX}")
set(_config_args)
if(BUILD_CONFIG)
    set(_config_args --config "${BUILD_CONFIG}")
endif()
# Installs everything the tree installs, so the whole tree must be built.
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${_config_args}
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _result STREQUAL "0")
    message(FATAL_ERROR "install failed (${_result}):\n${_out}")
endif()

foreach(_pattern "*libanalogcamera.so" "*libanalogcamera-interface.a" "*camerainterface.h"
        "*camerahost.h" "*AnalogCameraConfig.cmake" "analogcamera.pc")
    file(GLOB_RECURSE _found "${PREFIX}/${_pattern}")
    if(NOT _found)
        message(FATAL_ERROR "install: nothing matches ${_pattern} under ${PREFIX}")
    endif()
endforeach()

# A relocatable package names neither the build tree nor the source tree.
file(GLOB_RECURSE _package_files "${PREFIX}/*.cmake" "${PREFIX}/*.pc")
foreach(_file IN LISTS _package_files)
    file(READ "${_file}" _content)
    # The prefix itself lies inside the build tree here.
    string(REPLACE "${PREFIX}" "" _content "${_content}")
    foreach(_tree "${BUILD_DIR}" "${SOURCE_DIR}")
        string(FIND "${_content}" "${_tree}" _at)
        if(NOT _at EQUAL -1)
            message(FATAL_ERROR "install: ${_file} refers to ${_tree}")
        endif()
    endforeach()
endforeach()
message(STATUS "installed into ${PREFIX}")
