# SPDX-License-Identifier: Apache-2.0
# analogcamera_qt_plugin_install_dir(<var>): the directory, relative to the
# install prefix, for Qt plug-ins. Installing to the prefix of the Qt this
# build uses, it is that Qt's own plug-in directory (on Debian
# lib/x86_64-linux-gnu/qt5/plugins under /usr), where every host finds the
# plug-in without a plug-in path of its own; for any other prefix it is
# <libdir>/qt5/plugins. The choice is made at configure time, from
# CMAKE_INSTALL_PREFIX, unless ANALOGCAMERA_QT_PLUGINS_DIR names the
# directory (relative to the prefix), as a distribution's package build does.
set(ANALOGCAMERA_QT_PLUGINS_DIR "" CACHE STRING
    "Qt plug-in directory relative to the install prefix (empty: found from qmake)")
function(analogcamera_qt_plugin_install_dir _var)
    if(ANALOGCAMERA_QT_PLUGINS_DIR)
        set(${_var} "${ANALOGCAMERA_QT_PLUGINS_DIR}" PARENT_SCOPE)
        return()
    endif()
    set(_dir "${CMAKE_INSTALL_LIBDIR}/qt5/plugins")
    get_target_property(_qmake Qt5::qmake IMPORTED_LOCATION)
    if(_qmake)
        execute_process(COMMAND "${_qmake}" -query QT_INSTALL_PREFIX
            OUTPUT_VARIABLE _qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc1)
        execute_process(COMMAND "${_qmake}" -query QT_INSTALL_PLUGINS
            OUTPUT_VARIABLE _qt_plugins OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc2)
    endif()
    if(NOT _qmake OR NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
        message(STATUS "Qt's plug-in directory unknown (no qmake); plug-ins go to ${_dir}")
        set(${_var} "${_dir}" PARENT_SCOPE)
        return()
    endif()
    get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" REALPATH)
    get_filename_component(_qt_prefix "${_qt_prefix}" REALPATH)
    if(_prefix STREQUAL _qt_prefix)
        file(RELATIVE_PATH _dir "${_qt_prefix}" "${_qt_plugins}")
    endif()
    # Kept for the install-time check below.
    set(ANALOGCAMERA_QT_PREFIX "${_qt_prefix}" CACHE INTERNAL "Prefix of the Qt this build uses")
    set(${_var} "${_dir}" PARENT_SCOPE)
endfunction()
