@echo off
rem The nightly check for Task Scheduler: runs it once more 20 minutes later
rem when every failure was temporary (exit status 3), and mails the
rem administrator only when smtp-settings-check then exits with a status other
rem than 0. Adapt the database and the mail addresses; the password goes in the
rem account's %APPDATA%\postgresql\pgpass.conf, never here.
set OUT=%TEMP%\smtp-settings-check.txt
"%~dp0smtp-settings-check.exe" -h db.example -d tq4_marrowdene -U checker > "%OUT%" 2>&1
if %ERRORLEVEL% EQU 3 (
    timeout /t 1200 /nobreak >nul
    "%~dp0smtp-settings-check.exe" -h db.example -d tq4_marrowdene -U checker > "%OUT%" 2>&1
)
if %ERRORLEVEL% NEQ 0 powershell -NoProfile -Command "Send-MailMessage -SmtpServer mail.example -From check@example.com -To admin@example.com -Subject 'SMTP settings check failed (exit %ERRORLEVEL%)' -Body (Get-Content -Raw $env:OUT)"
