#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs a Windows program under wine
# with the prefix's DLLs and Qt plugins found, as if they were beside it.
# usage: wine_run.sh PREFIX PROGRAM [ARGS...]. The caller gives WINEPREFIX
# (scripts/windows_check.sh makes a throwaway one per run).
set -euo pipefail
prefix=$1
shift
windows() { printf 'Z:%s' "${1//\//\\}"; }
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="$(windows "$prefix/bin")"
export QT_PLUGIN_PATH="$(windows "$prefix/plugins")"
exec wine "$@"
