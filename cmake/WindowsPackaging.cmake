# Windows: the program in bin/ with Qt's DLLs and plugins beside it (Qt's
# deployment script runs windeployqt at install time) and PostgreSQL's client
# DLLs, packed by CPack as a ZIP and as an NSIS installer (cpack -G ZIP, -G NSIS).
set(SMTPSETTINGS_PQ_DLLS "" CACHE STRING
    "PostgreSQL's client DLLs to install beside the program: libpq.dll and those it needs (libssl, libcrypto, ...)")

install(TARGETS SmtpSettings smtp-settings-check RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/smtp-settings-check-nightly.cmd DESTINATION bin)
qt_generate_deploy_app_script(TARGET SmtpSettings OUTPUT_SCRIPT _smtp_deploy NO_UNSUPPORTED_PLATFORM_ERROR)
install(SCRIPT ${_smtp_deploy})
if(SMTPSETTINGS_PQ_DLLS)
  install(FILES ${SMTPSETTINGS_PQ_DLLS} DESTINATION bin)
else()
  message(WARNING "SMTPSETTINGS_PQ_DLLS is empty: the package will need libpq.dll on PATH")
endif()

set(CPACK_PACKAGE_NAME SmtpSettings)
set(CPACK_PACKAGE_VENDOR Marrowdene)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMTP settings of every company of a PostgreSQL business database")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "SMTP Settings")
set(CPACK_PACKAGE_EXECUTABLES SmtpSettings "SMTP Settings")   # the Start menu entry
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_DISPLAY_NAME "SMTP Settings")
set(CPACK_NSIS_PACKAGE_NAME "SMTP Settings")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin/SmtpSettings.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
include(CPack)
