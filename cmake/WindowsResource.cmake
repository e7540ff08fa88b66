# The program's Windows resource: its icon and version information, from the
# project's version. Sets SMTPSETTINGS_RC to the file to add to the program.
set(SMTPSETTINGS_ICO ${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.ico)
set(SMTPSETTINGS_RC ${PROJECT_BINARY_DIR}/SmtpSettings.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/SmtpSettings.rc.in ${SMTPSETTINGS_RC} @ONLY)
