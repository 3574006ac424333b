# What `cmake --install` puts where (GNUInstallDirs; DESTDIR and --prefix
# honoured), and the Debian package `cpack -G DEB` makes of it.
include(GNUInstallDirs)

# The release's date, for the man pages and the package's changelog (fixed,
# so that two builds of one release are the same).
set(TARNWICK_RELEASE_DATE 2026-12-22)
set(TARNWICK_RELEASE_DATE_RFC2822 "Tue, 22 Dec 2026 00:00:00 +0000")
set(TARNWICK_MAINTAINER "The Tarnwick developers <tarnwick@users.invalid>")

set(TARNWICK_DATA ${PROJECT_SOURCE_DIR}/data)
set(TARNWICK_STAGE ${PROJECT_BINARY_DIR}/share)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Man pages and the changelog carry the version and the date.
configure_file(man/tarnwick.1.in ${TARNWICK_STAGE}/man/tarnwick.1 @ONLY)
configure_file(man/tarnwick-tool.1.in ${TARNWICK_STAGE}/man/tarnwick-tool.1 @ONLY)
configure_file(man/tarnwick-desktop.1.in ${TARNWICK_STAGE}/man/tarnwick-desktop.1 @ONLY)
configure_file(${TARNWICK_DATA}/changelog.in ${TARNWICK_STAGE}/doc/changelog @ONLY)
# The software centres' description (AppStream), named by its component id.
set(TARNWICK_APPSTREAM_ID org.tarnwick.tarnwick)
configure_file(${TARNWICK_DATA}/tarnwick.metainfo.xml.in
  ${TARNWICK_STAGE}/metainfo/${TARNWICK_APPSTREAM_ID}.metainfo.xml @ONLY)

# The licence in the form Debian reads: the MIT licence's text, indented.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE TARNWICK_LICENSE)
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" TARNWICK_LICENSE_TEXT "${TARNWICK_LICENSE}")
string(STRIP "${TARNWICK_LICENSE_TEXT}" TARNWICK_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" TARNWICK_LICENSE_TEXT "${TARNWICK_LICENSE_TEXT}")
string(REPLACE "\n" "\n " TARNWICK_LICENSE_TEXT "${TARNWICK_LICENSE_TEXT}")
file(WRITE ${TARNWICK_STAGE}/doc/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: tarnwick\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The Tarnwick developers\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  " ${TARNWICK_LICENSE_TEXT}\n")

# The icon in the sizes a desktop asks for, drawn by the project's own code.
find_package(PNG)
if(PNG_FOUND)
  add_executable(tarnwick-mkicon src/demo/mkicon.cpp src/platform/host/app_icon.cpp)
  target_include_directories(tarnwick-mkicon PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tarnwick-mkicon PRIVATE PNG::PNG)
  set(TARNWICK_ICONS)
  foreach(size 48 256)
    set(icon ${TARNWICK_STAGE}/icons/${size}x${size}/tarnwick.png)
    add_custom_command(OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNWICK_STAGE}/icons/${size}x${size}
      COMMAND tarnwick-mkicon ${size} ${icon}
      DEPENDS tarnwick-mkicon
      COMMENT "Drawing the ${size}x${size} icon")
    list(APPEND TARNWICK_ICONS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(icons ALL DEPENDS ${TARNWICK_ICONS})
endif()

if(TARNWICK_PLAYER)
  install(TARGETS tarnwick tarnwick-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TARNWICK_STAGE}/man/tarnwick.1 ${TARNWICK_STAGE}/man/tarnwick-desktop.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TARNWICK_STAGE}/metainfo/${TARNWICK_APPSTREAM_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${TARNWICK_DATA}/tarnwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TARNWICK_DATA}/tarnwick.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${TARNWICK_DATA}/tarnwick.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARNWICK_TOOL)
  install(TARGETS tarnwick-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TARNWICK_STAGE}/man/tarnwick-tool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TARNWICK_DATA}/tarnwick-tool.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick-tool)
  # File managers' thumbnails of FLI and FLC files (tarnwick-tool thumbnail).
  install(FILES ${TARNWICK_DATA}/tarnwick.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
endif()
install(FILES ${TARNWICK_DEMO} DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick)
install(FILES ${TARNWICK_STAGE}/doc/copyright ${TARNWICK_STAGE}/doc/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- The Debian package ----------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for FLI animations, shown as on a VGA PC")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tarnwick plays FLI animations (320 x 200 pixels, 256 colours, the speed in\n"
  "ticks of 1/70 second) exactly as a PC with a VGA adapter showed them: in a\n"
  "window or full screen, 4:3 as on a VGA monitor, each picture paced to the\n"
  "tick. One file repeats without end; several play one after another in an\n"
  "endless cycle. Files that cannot be played are reported and skipped.\n"
  "From the menu it plays its demo and takes files dropped on its window.\n"
  "\n"
  "tarnwick-tool inspects animations with the player's own reader and\n"
  "decoders, checks whole archives for damage, and exports the pictures as\n"
  "PNG files, an animated GIF, or raw RGB frames for a video encoder, and\n"
  "makes the thumbnails file managers show; it also reads the later FLC\n"
  "variant of any size.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The message box is drawn with the X server's core fonts, or by zenity.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-base | zenity")
# The menu, the MIME database and the icon cache are refreshed by the file
# triggers of desktop-file-utils, shared-mime-info and the icon theme, which
# watch the folders the files go to: the package needs no scripts of its own.
# Debian wants the man pages and the changelog compressed, and no .comment
# sections in the binaries.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_prepare.cmake)
include(CPack)
