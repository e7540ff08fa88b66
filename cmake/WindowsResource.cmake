# The programs' Windows resources: the window's icon and version information,
# from the project's version (SMTPSETTINGS_RC), and the manifest every program
# carries, the test programs too (SMTPSETTINGS_MANIFEST_RC).
set(SMTPSETTINGS_ICO ${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.ico)
set(SMTPSETTINGS_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
set(SMTPSETTINGS_RC ${PROJECT_BINARY_DIR}/SmtpSettings.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.rc.in ${SMTPSETTINGS_RC} @ONLY)
set(SMTPSETTINGS_MANIFEST_RC ${PROJECT_BINARY_DIR}/program_manifest.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program_manifest.rc.in ${SMTPSETTINGS_MANIFEST_RC} @ONLY)
set_source_files_properties(${SMTPSETTINGS_RC} ${SMTPSETTINGS_MANIFEST_RC} PROPERTIES OBJECT_DEPENDS ${SMTPSETTINGS_MANIFEST})
