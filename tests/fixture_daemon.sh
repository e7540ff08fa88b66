# Sourced by the fixtures of CTest that run a loopback server of their own.
# start_daemon DIR NAME PROGRAM [ARGS...]: runs PROGRAM (which writes the
# port it listens on to DIR/port) in the background for the fixture's
# lifetime; returns once the port is known, else fails with its output.
# Sets DAEMON_PID and DAEMON_PORT.
start_daemon() {
    local dir=$1 name=$2
    shift 2
    nohup "$@" </dev/null >"$dir/out.log" 2>&1 &
    DAEMON_PID=$!
    for _ in $(seq 1 100); do
        [ -s "$dir/port" ] && break
        kill -0 "$DAEMON_PID" 2>/dev/null || { cat "$dir/out.log" >&2; return 1; }
        sleep 0.1
    done
    [ -s "$dir/port" ] || { echo "$name did not start" >&2; kill "$DAEMON_PID"; return 1; }
    DAEMON_PORT=$(cat "$dir/port")
}
