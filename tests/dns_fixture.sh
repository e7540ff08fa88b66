#!/usr/bin/env bash
# The tests' DNS server (tests/dns_server.py) as a CTest fixture:
#   dns_fixture.sh start ENVFILE ZONES   serve ZONES on a free loopback port
#   dns_fixture.sh stop ENVFILE
# ENVFILE then holds DNS_SERVER=127.0.0.1:PORT, DNS_LOG=FILE and DNS_PID=PID.
set -euo pipefail
cmd=$1 envfile=$2
case "$cmd" in
start)
    zones=$3
    dir=$(mktemp -d)
    # shellcheck source=fixture_daemon.sh
    . "$(dirname "$0")/fixture_daemon.sh"
    start_daemon "$dir" dns_server.py /usr/bin/python3 "$(dirname "$0")/dns_server.py" --zones "$zones" \
        --log "$dir/queries.log" --port-file "$dir/port" --lifetime 3600
    printf 'DNS_SERVER=127.0.0.1:%s\nDNS_LOG=%s\nDNS_PID=%s\nDNS_DIR=%s\n' "$DAEMON_PORT" "$dir/queries.log" "$DAEMON_PID" "$dir" >"$envfile"
    ;;
stop)
    [ -f "$envfile" ] || exit 0
    # shellcheck disable=SC1090
    . "$envfile"
    kill "$DNS_PID" 2>/dev/null || true
    rm -rf "$DNS_DIR" "$envfile"
    ;;
esac
