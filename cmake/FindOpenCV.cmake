# SPDX-License-Identifier: Apache-2.0
# Finds the OpenCV modules named in COMPONENTS and provides the imported
# targets opencv_<module>. Uses OpenCV's own package where it is installed
# (Debian's libopencv-dev); otherwise finds the headers and libraries of the
# per-module -dev packages directly.
find_package(OpenCV ${OpenCV_FIND_VERSION} CONFIG QUIET COMPONENTS ${OpenCV_FIND_COMPONENTS})
if(OpenCV_FOUND)
    return()
endif()

find_path(OpenCV_INCLUDE_DIR opencv2/core/version.hpp PATH_SUFFIXES opencv4)
if(OpenCV_INCLUDE_DIR)
    file(STRINGS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _cv_version_lines
        REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
    foreach(_part MAJOR MINOR REVISION)
        string(REGEX REPLACE ".*CV_VERSION_${_part} +([0-9]+).*" "\\1" _cv_${_part} "${_cv_version_lines}")
    endforeach()
    set(OpenCV_VERSION "${_cv_MAJOR}.${_cv_MINOR}.${_cv_REVISION}")
endif()

set(_cv_required OpenCV_INCLUDE_DIR)
foreach(_module IN LISTS OpenCV_FIND_COMPONENTS)
    find_library(OpenCV_${_module}_LIBRARY opencv_${_module})
    if(OpenCV_${_module}_LIBRARY)
        set(OpenCV_${_module}_FOUND TRUE)
        if(NOT TARGET opencv_${_module})
            add_library(opencv_${_module} UNKNOWN IMPORTED)
            set_target_properties(opencv_${_module} PROPERTIES
                IMPORTED_LOCATION "${OpenCV_${_module}_LIBRARY}"
                INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
        endif()
    endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV
    REQUIRED_VARS ${_cv_required}
    VERSION_VAR OpenCV_VERSION
    HANDLE_COMPONENTS)
