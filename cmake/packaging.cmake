# Install layout and the Debian package. Included from the top-level CMakeLists.txt after app/.
#
#   <prefix>/lib/korvanta/Korvanta.app/Contents/Info.plist
#                                             /MacOS/korvanta
#                                             /MacOS/libkorvanta-gtk.so (the GTK backend)
#                                             /Resources/<icons>
#   <prefix>/bin/korvanta -> ../lib/korvanta/Korvanta.app/Contents/MacOS/korvanta
#   <prefix>/share/applications/com.quendar.korvanta.desktop
#   <prefix>/share/icons/hicolor/<size>/apps/com.quendar.korvanta.png
#   <prefix>/share/man/man1/korvanta.1.gz, <prefix>/share/doc/korvanta/{copyright,changelog.gz}
#
# The program finds its bundle from its own path and the self-update swaps Contents/, so the
# bundle stays one folder instead of being spread over FHS directories.
#
# Components: `korvanta` (the release program; what `cmake --install` and the .deb carry) and
# `e2e` (korvanta-e2e in the same layout, renamed to korvanta; only on request:
# cmake --install <build> --component e2e --prefix <dir>).

set(KORVANTA_INSTALL_APPDIR "lib/korvanta" CACHE STRING
    "Folder holding Korvanta.app, relative to the install prefix (or absolute)")
set(KORVANTA_INSTALL_BINDIR "bin" CACHE STRING "Folder of the korvanta command link")
set(KORVANTA_INSTALL_DATADIR "share" CACHE STRING "Folder of applications/, icons/, man/, doc/")

set(KORVANTA_PRODUCT_NAME "Korvanta")
set(KORVANTA_IDENTIFIER "com.quendar.korvanta")
set(KORVANTA_URL_SCHEME "korvanta")
set(KORVANTA_EXECUTABLE_NAME "korvanta")
set(KORVANTA_BUNDLE_NAME "${KORVANTA_PRODUCT_NAME}.app")
set(KORVANTA_BUNDLE_VERSION "${PROJECT_VERSION}")
set(KORVANTA_MINIMUM_SYSTEM_VERSION "10.13")
set(KORVANTA_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/../packaging")
cmake_path(NORMAL_PATH KORVANTA_PACKAGING_DIR)
set(KORVANTA_ICON_DIR "${PROJECT_SOURCE_DIR}/app/icons")
foreach(name IN ITEMS icon.icns icon.ico 32x32.png 128x128.png 128x128@2x.png 512x512.png)
  if(NOT EXISTS "${KORVANTA_ICON_DIR}/${name}")
    message(FATAL_ERROR "app/icons/${name} is missing: the bundle and the icon theme need it")
  endif()
endforeach()
set(KORVANTA_PACKAGING_BINARY_DIR "${CMAKE_BINARY_DIR}/packaging")

# The program reports the configuration's version; the bundle must say the same, or an update to
# this release would be offered again after it is installed.
block()
  file(READ "${PROJECT_SOURCE_DIR}/app/korvanta.conf.json" conf_text)
  string(JSON conf_version ERROR_VARIABLE conf_error GET "${conf_text}" version)
  if(NOT conf_error AND NOT conf_version STREQUAL KORVANTA_BUNDLE_VERSION)
    message(WARNING "app/korvanta.conf.json says version ${conf_version}, project() says "
                    "${KORVANTA_BUNDLE_VERSION}: Info.plist and the .deb take the latter")
  endif()
endblock()

configure_file("${KORVANTA_PACKAGING_DIR}/Info.plist.in"
               "${KORVANTA_PACKAGING_BINARY_DIR}/Info.plist" @ONLY)

# Dated texts follow SOURCE_DATE_EPOCH when it is set, as reproducible builds ask.
string(TIMESTAMP KORVANTA_COPYRIGHT_YEAR "%Y" UTC)
string(TIMESTAMP KORVANTA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KORVANTA_MAINTAINER "Korvanta <${KORVANTA_SUPPORT_EMAIL}>")
configure_file("${KORVANTA_PACKAGING_DIR}/korvanta.1.in"
               "${KORVANTA_PACKAGING_BINARY_DIR}/korvanta.1" @ONLY)
configure_file("${KORVANTA_PACKAGING_DIR}/debian/copyright.in"
               "${KORVANTA_PACKAGING_BINARY_DIR}/copyright" @ONLY)
configure_file("${KORVANTA_PACKAGING_DIR}/debian/changelog.in"
               "${KORVANTA_PACKAGING_BINARY_DIR}/changelog" @ONLY)

# Debian wants these compressed; -n leaves name and time out of the header. Made at configure
# time, so that building only the program is enough to install.
find_program(KORVANTA_GZIP gzip REQUIRED)
block()
  foreach(doc IN ITEMS korvanta.1 changelog)
    execute_process(COMMAND "${KORVANTA_GZIP}" -9 -n -c "${KORVANTA_PACKAGING_BINARY_DIR}/${doc}"
                    OUTPUT_FILE "${KORVANTA_PACKAGING_BINARY_DIR}/${doc}.gz" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip of ${doc} failed")
    endif()
  endforeach()
endblock()

# Lays out the bundle around `program` and the desktop integration that points at it.
function(korvanta_install_bundle program component)
  set(extra ${ARGN})  # EXCLUDE_FROM_ALL or nothing
  set(bundle "${KORVANTA_INSTALL_APPDIR}/${KORVANTA_BUNDLE_NAME}")
  set(contents "${bundle}/Contents")

  install(FILES "${KORVANTA_PACKAGING_BINARY_DIR}/Info.plist"
          DESTINATION "${contents}" COMPONENT ${component} ${extra})
  if(program STREQUAL KORVANTA_EXECUTABLE_NAME)
    install(TARGETS ${program} RUNTIME DESTINATION "${contents}/MacOS"
            COMPONENT ${component} ${extra})
  else()
    install(PROGRAMS "$<TARGET_FILE:${program}>" DESTINATION "${contents}/MacOS"
            RENAME "${KORVANTA_EXECUTABLE_NAME}" COMPONENT ${component} ${extra})
  endif()
  # The GTK backend's module, which the program loads from its own folder.
  # A target, not a file, so that the package strips it like the program; not executable.
  install(TARGETS korvanta_shell_gtk LIBRARY DESTINATION "${contents}/MacOS"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT ${component} ${extra})
  set(resources)
  foreach(name IN ITEMS icon.icns icon.ico 32x32.png 128x128.png 128x128@2x.png 512x512.png)
    list(APPEND resources "${KORVANTA_ICON_DIR}/${name}")
  endforeach()
  install(FILES ${resources} DESTINATION "${contents}/Resources" COMPONENT ${component} ${extra})

  # Icon themes look icons up by size folder and the desktop entry's Icon= name.
  foreach(pair IN ITEMS "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256"
                        "512x512.png=512x512")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 file)
    list(GET pair 1 size)
    install(FILES "${KORVANTA_ICON_DIR}/${file}"
            DESTINATION "${KORVANTA_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
            RENAME "${KORVANTA_IDENTIFIER}.png" COMPONENT ${component} ${extra})
  endforeach()

  install(FILES "${KORVANTA_PACKAGING_BINARY_DIR}/korvanta.1.gz"
          DESTINATION "${KORVANTA_INSTALL_DATADIR}/man/man1" COMPONENT ${component} ${extra})
  install(FILES "${KORVANTA_PACKAGING_BINARY_DIR}/copyright"
                "${KORVANTA_PACKAGING_BINARY_DIR}/changelog.gz"
          DESTINATION "${KORVANTA_INSTALL_DATADIR}/doc/korvanta" COMPONENT ${component} ${extra})

  set(code "")
  foreach(var IN ITEMS KORVANTA_APPDIR=${KORVANTA_INSTALL_APPDIR}
                       KORVANTA_BINDIR=${KORVANTA_INSTALL_BINDIR}
                       KORVANTA_DATADIR=${KORVANTA_INSTALL_DATADIR}
                       KORVANTA_BUNDLE_NAME=${KORVANTA_BUNDLE_NAME}
                       KORVANTA_EXECUTABLE_NAME=${KORVANTA_EXECUTABLE_NAME}
                       KORVANTA_PRODUCT_NAME=${KORVANTA_PRODUCT_NAME}
                       KORVANTA_IDENTIFIER=${KORVANTA_IDENTIFIER}
                       KORVANTA_URL_SCHEME=${KORVANTA_URL_SCHEME}
                       KORVANTA_LINK_NAME=${KORVANTA_EXECUTABLE_NAME}
                       KORVANTA_DESKTOP_FILE=${KORVANTA_IDENTIFIER}.desktop
                       KORVANTA_DESKTOP_TEMPLATE=${KORVANTA_PACKAGING_DIR}/korvanta.desktop.in
                       KORVANTA_DESKTOP_WORK=${KORVANTA_PACKAGING_BINARY_DIR}/desktop-${component})
    string(FIND "${var}" "=" eq)
    string(SUBSTRING "${var}" 0 ${eq} name)
    math(EXPR eq "${eq} + 1")
    string(SUBSTRING "${var}" ${eq} -1 value)
    string(APPEND code "set(${name} [==[${value}]==])\n")
  endforeach()
  string(APPEND code "include([==[${KORVANTA_PACKAGING_DIR}/install-desktop-entry.cmake]==])\n")
  install(CODE "${code}" COMPONENT ${component} ${extra})
endfunction()

korvanta_install_bundle(korvanta korvanta)
korvanta_install_bundle(korvanta-e2e e2e EXCLUDE_FROM_ALL)

# Debian package: cpack -G DEB (in the build folder) -> korvanta_<version>_<arch>.deb
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "korvanta")
set(CPACK_PACKAGE_VENDOR "Quendar")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KORVANTA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Korvanta web panel")
set(CPACK_PACKAGE_DESCRIPTION "Korvanta masaüstü uygulaması.
The Korvanta web panel in native windows: korvanta:// links open the
matching panel page, with notifications, downloads and signed updates.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KORVANTA_SITE_URL}")
# The DEB generator installs with DESTDIR=<staging> and CMAKE_INSTALL_PREFIX=/usr, so the desktop
# entry's Exec names /usr (CPACK_SET_DESTDIR would bring /usr/local back).
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# Only the release program's files, whatever other folders may install.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL korvanta)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVANTA_SITE_URL}")
find_program(KORVANTA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANTA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-shlibdeps, the libraries the program links, by their Debian 12 package names.
  string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4
         libsodium23 libarchive13 libbrotli1 libidn2-0 libxss1)
endif()
# update-desktop-database maps korvanta:// to the entry; without it the program still runs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils")
set(KORVANTA_DEB_DATADIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${KORVANTA_INSTALL_DATADIR}")
foreach(script IN ITEMS postinst postrm)
  configure_file("${KORVANTA_PACKAGING_DIR}/debian/${script}.in"
                 "${KORVANTA_PACKAGING_BINARY_DIR}/debian/${script}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${KORVANTA_PACKAGING_BINARY_DIR}/debian/postinst"
                                      "${KORVANTA_PACKAGING_BINARY_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# A source package must not sweep up build folders.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/out/" "__pycache__")
include(CPack)
