#!/usr/bin/env bash
# The native helper (tests/native_helper.py) as a CTest fixture, for the
# Windows test programs under wine:
#   native_helper_fixture.sh start ENVFILE PGENVFILE   listen on a free loopback
#                                           port; PGENVFILE names the test cluster
#   native_helper_fixture.sh stop ENVFILE
# ENVFILE then holds NATIVE_HELPER=127.0.0.1:PORT, NATIVE_HELPER_PID=PID and
# NATIVE_HELPER_DIR=DIR.
set -euo pipefail
cmd=$1 envfile=$2
case "$cmd" in
start)
    dir=$(mktemp -d)
    # shellcheck source=fixture_daemon.sh
    . "$(dirname "$0")/fixture_daemon.sh"
    start_daemon "$dir" native_helper.py /usr/bin/python3 "$(dirname "$0")/native_helper.py" \
        --port-file "$dir/port" --lifetime 3600 --pg-envfile "$3"
    printf 'NATIVE_HELPER=127.0.0.1:%s\nNATIVE_HELPER_PID=%s\nNATIVE_HELPER_DIR=%s\n' "$DAEMON_PORT" "$DAEMON_PID" "$dir" >"$envfile"
    ;;
stop)
    [ -f "$envfile" ] || exit 0
    # shellcheck disable=SC1090
    . "$envfile"
    kill "$NATIVE_HELPER_PID" 2>/dev/null || true
    rm -rf "$NATIVE_HELPER_DIR" "$envfile"
    ;;
esac
