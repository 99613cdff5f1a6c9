# Installing and packaging: the desktop entry and icon of `cmake --install`, and the Debian
# package (`cpack -G DEB` in the build folder). Included once from the top CMakeLists.txt,
# after the install rule of the program folder.

set(PELTA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PELTA_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons)
set(_icon_svg ${PROJECT_SOURCE_DIR}/client/resources/pages/img/pelta.svg)

# The icon: the pages' logo, as it is and drawn at the usual theme sizes.
find_program(PELTA_CONVERT convert)
set(_icon_files ${PELTA_ICON_DIR}/scalable/pelta.svg)
set(_icon_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${PELTA_ICON_DIR}/scalable
                   COMMAND ${CMAKE_COMMAND} -E copy ${_icon_svg} ${PELTA_ICON_DIR}/scalable/pelta.svg)
if(PELTA_CONVERT)
    foreach(_size 48 128 256)
        set(_png ${PELTA_ICON_DIR}/${_size}x${_size}/pelta.png)
        list(APPEND _icon_files ${_png})
        list(APPEND _icon_commands
             COMMAND ${CMAKE_COMMAND} -E make_directory ${PELTA_ICON_DIR}/${_size}x${_size}
             COMMAND ${PELTA_CONVERT} -background none -density 300 ${_icon_svg}
                     -resize ${_size}x${_size} -depth 8 ${_png})
    endforeach()
endif()
add_custom_command(OUTPUT ${_icon_files} ${_icon_commands} DEPENDS ${_icon_svg}
                   COMMENT "Drawing the application icon" VERBATIM)
add_custom_target(pelta_icons ALL DEPENDS ${_icon_files})

install(CODE "set(PELTA_PACKAGING_DIR \"${PELTA_PACKAGING_DIR}\")
              set(PELTA_ICON_DIR \"${PELTA_ICON_DIR}\")")
install(SCRIPT ${PELTA_PACKAGING_DIR}/install-desktop.cmake)

# The Debian package: the program folder in /opt/pelta, the entry and icon in /usr/share.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelta)
set(CPACK_PACKAGE_VENDOR "Pelta")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pelta live online classroom client")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop client for live online teaching: teachers hold lessons, students join with camera\n"
    "and microphone, listeners watch. With a device check, cloud and local recording and\n"
    "document downloads. The updater PeltaStart starts the client.")
set(CPACK_PACKAGE_CONTACT "Pelta developers <dev@pelta.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/pelta)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Libraries the programs link come from dpkg-shlibdeps; the stand-in SDK libraries are the
# package's own. What is started or loaded at run time is listed by hand: Qt WebEngine's helper
# process, the X11 platform plug-in, xdg-open for downloads and folders.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PELTA_STAGE_DIR})
# The engines load GStreamer's elements at run time (WebRTC, VP8, Opus, ICE): no library
# dependency names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-qpa-plugins, xdg-utils, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice")
# The media server of the lessons: recommended, not required (a school may run it elsewhere).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, janus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PELTA_PACKAGING_DIR}/debian/postinst
                                       ${PELTA_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
