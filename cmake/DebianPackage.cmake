# `cpack -G DEB` in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr: one
# package with the plug-in in the system Qt's plug-in directory, camprobe and
# what hosts build against (headers, the interface archive, the CMake package
# and the pkg-config file). The runtime dependencies come from the binaries
# (dpkg-shlibdeps); what building a host needs is suggested.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME analogcamera)
set(CPACK_PACKAGE_VENDOR "AnalogCamera")
set(CPACK_PACKAGE_CONTACT "AnalogCamera maintainers <analogcamera@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Camera driver plug-in for USB video-class cameras")
set(CPACK_PACKAGE_DESCRIPTION
    "A Qt 5 plug-in that lists USB video-class cameras from the udev database and grabs their frames through OpenCV's V4L2 capture for a host vision application, with the probe tool camprobe and the host's headers, CMake package and pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qtbase5-dev, libopencv-core-dev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
