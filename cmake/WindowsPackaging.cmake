# Windows: the programs with every DLL they need beside them, in one folder
# that runs where it is put, packed by CPack as a ZIP and as an NSIS installer
# (cpack -G ZIP, -G NSIS; scripts/windows_package.sh does it all). The DLLs are
# found by walking the programs' imports (cmake/WindowsDeploy.cmake) in the
# Windows prefix: Debian's Qt host tools have no windeployqt, and Qt 6.4 has
# no deployment script for a cross build.
set(SMTPSETTINGS_DLL_DIRS "" CACHE STRING
    "Folders of the DLLs the programs need (Qt, libpq, libcurl, the mingw runtime); empty: the prefix's bin/")
set(SMTPSETTINGS_PLUGIN_DIR "" CACHE PATH "Qt's plugins folder; empty: the prefix's plugins/")
set(_dll_dirs ${SMTPSETTINGS_DLL_DIRS})
if(NOT _dll_dirs AND SMTP_WINDOWS_PREFIX)
  set(_dll_dirs ${SMTP_WINDOWS_PREFIX}/bin)
endif()
set(_plugin_dir ${SMTPSETTINGS_PLUGIN_DIR})
if(NOT _plugin_dir AND SMTP_WINDOWS_PREFIX)
  set(_plugin_dir ${SMTP_WINDOWS_PREFIX}/plugins)
endif()
find_program(SMTPSETTINGS_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump x86_64-w64-mingw32-objdump objdump)

install(TARGETS SmtpSettings smtp-settings-check RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/smtp-settings-check-nightly.cmd
              ${PROJECT_SOURCE_DIR}/packaging/windows/smtp-settings-check-nightly.xml DESTINATION .)
if(_dll_dirs AND _plugin_dir)
  install(CODE "
    set(DEST \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(PROGRAMS \"SmtpSettings.exe;smtp-settings-check.exe\")
    set(OPENED \"libpq.dll\")
    set(PLUGINS \"platforms/qwindows.dll;styles/qwindowsvistastyle.dll\")
    set(PLUGIN_DIR \"${_plugin_dir}\")
    set(SEARCH_DIRS \"${_dll_dirs}\")
    set(OBJDUMP \"${SMTPSETTINGS_OBJDUMP}\")
    set(RECORD \"${PROJECT_BINARY_DIR}/windows-dlls.txt\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/WindowsDeploy.cmake\")")
else()
  message(WARNING "No Windows prefix (SMTP_WINDOWS_PREFIX) nor SMTPSETTINGS_DLL_DIRS: the package holds the programs alone")
endif()

set(CPACK_PACKAGE_NAME SmtpSettings)
set(CPACK_PACKAGE_VENDOR Marrowdene)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMTP settings of every company of a PostgreSQL business database")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "SMTP Settings")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "SMTP Settings")
set(CPACK_PACKAGE_EXECUTABLES SmtpSettings "SMTP Settings")   # the Start menu entry
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "SMTP Settings")
set(CPACK_NSIS_PACKAGE_NAME "SMTP Settings")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME SmtpSettings.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
include(CPack)
