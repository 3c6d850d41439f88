# SPDX-License-Identifier: Apache-2.0
# The host's own way of finding OpenCV: OpenCV_LIBS names the core library.
find_path(OpenCV_INCLUDE_DIRS opencv2/core/version.hpp PATH_SUFFIXES opencv4)
find_library(OpenCV_LIBS opencv_core)
set(HOST_OPENCV_MODULE TRUE)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV REQUIRED_VARS OpenCV_LIBS OpenCV_INCLUDE_DIRS)
