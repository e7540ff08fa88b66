@echo off
rem The nightly check for Task Scheduler: mails the administrator only when
rem smtp-settings-check exits with a status other than 0. Adapt the database
rem and the mail addresses; the password goes in the account's
rem %APPDATA%\postgresql\pgpass.conf, never here.
set OUT=%TEMP%\smtp-settings-check.txt
"%~dp0smtp-settings-check.exe" -h db.example -d tq4_marrowdene -U checker > "%OUT%" 2>&1
if %ERRORLEVEL% NEQ 0 powershell -NoProfile -Command "Send-MailMessage -SmtpServer mail.example -From check@example.com -To admin@example.com -Subject 'SMTP settings check failed (exit %ERRORLEVEL%)' -Body (Get-Content -Raw $env:OUT)"
