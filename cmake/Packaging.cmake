# Installs the programs with their manuals, the desktop entry, icons and
# AppStream metainfo, and makes two Debian packages of them with CPack
# (cpack -G DEB in the build): smtp-settings-check and smtp-settings.
# Only the program and these data files are installed: no tests, benchmark or
# static libraries.
include(GNUInstallDirs)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackaging.cmake)
  return()
endif()

# Names the desktop entry, the icons and the metainfo; the program gives the
# desktop the same name (app::desktopFileId(), checked by pkg_icon_tests).
set(SMTPSETTINGS_APP_ID io.github.marrowdene.SmtpSettings)
set(SMTPSETTINGS_ICON_SIZES 16 24 32 48 64 128 256)
set(SMTPSETTINGS_RELEASE_DATE 2026-12-12)
set(SMTPSETTINGS_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of the program's licence (AppStream)")
set(SMTPSETTINGS_SCREENSHOT_URL
    "https://raw.githubusercontent.com/marrowdene/smtp-settings/main/packaging/screenshots/main-window.png"
    CACHE STRING "Where software centres fetch the screenshot named in the metainfo")
set(SMTPSETTINGS_MAINTAINER "Marrowdene IT <it@marrowdene.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

# Two packages: the command line alone (component check), for a server that
# runs the nightly check without Qt Widgets or a display, and the window
# (component window), which depends on it.
install(TARGETS smtp-settings-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT check)
install(TARGETS SmtpSettings RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
# The manuals, compressed as Debian's policy wants them; the systemd units of
# a nightly run as examples to copy and adapt.
find_program(GZIP gzip REQUIRED)
foreach(page smtp-settings-check SmtpSettings)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.1.gz
                     COMMAND ${GZIP} -9nc ${_pkg}/${page}.1 > ${PROJECT_BINARY_DIR}/${page}.1.gz
                     DEPENDS ${_pkg}/${page}.1 VERBATIM)
endforeach()
add_custom_target(manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/smtp-settings-check.1.gz ${PROJECT_BINARY_DIR}/SmtpSettings.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/smtp-settings-check.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT check)
install(FILES ${PROJECT_BINARY_DIR}/SmtpSettings.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
install(FILES ${_pkg}/systemd/smtp-settings-check.service ${_pkg}/systemd/smtp-settings-check.timer
              ${_pkg}/systemd/smtp-settings-check-failed@.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/smtp-settings-check/examples COMPONENT check)
install(FILES ${_pkg}/${SMTPSETTINGS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
configure_file(${_pkg}/${SMTPSETTINGS_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${SMTPSETTINGS_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${SMTPSETTINGS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT window)
install(FILES ${_pkg}/${SMTPSETTINGS_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT window)
foreach(size IN LISTS SMTPSETTINGS_ICON_SIZES)
  install(FILES ${_pkg}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${SMTPSETTINGS_APP_ID}.png COMPONENT window)
endforeach()

set(CPACK_PACKAGE_NAME smtp-settings)
set(CPACK_PACKAGE_VENDOR Marrowdene)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMTP settings of every company of a PostgreSQL business database")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SMTPSETTINGS_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SMTPSETTINGS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL check window)
set(CPACK_COMPONENT_WINDOW_DEPENDS check)   # Depends: smtp-settings-check (= version)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CHECK_PACKAGE_NAME smtp-settings-check)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME smtp-settings)
set(CPACK_DEBIAN_CHECK_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_WINDOW_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_CHECK_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_CHECK_DESCRIPTION
    "check every company's outgoing-mail settings of a PostgreSQL business database
smtp-settings-check reads the outgoing-mail (SMTP) toggles of every company of
a multi-company PostgreSQL database read-only and checks, without sending mail,
whether each company's mail will go: connect, TLS, login, sender and a
recipient. For a nightly job on a machine without a display: exit statuses
for schedulers, JSON and CSV, what changed since the last run, a Nagios or
Icinga plugin's output and a Prometheus textfile. Needs neither Qt Widgets
nor a display.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "SMTP settings of every company of a PostgreSQL business database
A desktop tool that shows the outgoing-mail toggles of every company of a
multi-company PostgreSQL database in one grid, applies edited values to one
or to all ticked companies and writes them back, logging every statement.
It checks the companies' mail servers in a window of its own; the command
line's check comes with smtp-settings-check.")
# Qt and the C++ runtime come from dpkg-shlibdeps. libpq is opened at run time
# and Qt loads its platform plugins at run time, so neither shows up in the
# programs' ELF dependencies; the xcb platform plugin comes with libqt6gui6,
# which shlibdeps finds for the window. qt6-wayland gives a native Wayland window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CHECK_PACKAGE_DEPENDS "libpq5")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "libpq5")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
