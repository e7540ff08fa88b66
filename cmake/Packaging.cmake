# Installs the program with its desktop entry, icons and AppStream metainfo.
# Only the program and these data files are installed: no tests, benchmark or
# static libraries.
include(GNUInstallDirs)

# Names the desktop entry, the icons and the metainfo; the program gives the
# desktop the same name (app::desktopFileId(), checked by pkg_icon_tests).
set(SMTPSETTINGS_APP_ID io.github.marrowdene.SmtpSettings)
set(SMTPSETTINGS_ICON_SIZES 16 24 32 48 64 128 256)
set(SMTPSETTINGS_RELEASE_DATE 2026-12-12)
set(SMTPSETTINGS_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of the program's licence (AppStream)")
set(SMTPSETTINGS_SCREENSHOT_URL
    "https://raw.githubusercontent.com/marrowdene/smtp-settings/main/packaging/screenshots/main-window.png"
    CACHE STRING "Where software centres fetch the screenshot named in the metainfo")

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS SmtpSettings RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${SMTPSETTINGS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${_pkg}/${SMTPSETTINGS_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${SMTPSETTINGS_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${SMTPSETTINGS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/${SMTPSETTINGS_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS SMTPSETTINGS_ICON_SIZES)
  install(FILES ${_pkg}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${SMTPSETTINGS_APP_ID}.png)
endforeach()
