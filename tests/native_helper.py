#!/usr/bin/python3
"""What a Windows test program under wine cannot start itself, done natively.

Listens on a free port of 127.0.0.1 (and nowhere else) and answers one
request per connection, a line of text; it runs only the commands it knows,
never a command line given to it:

  smtp SERVERS   SERVERS: a JSON array of server objects as
                 tests/smtp_servers.py reads them. Makes the test
                 certificates in a new folder (tests/make_test_certs.sh),
                 starts smtp_servers.py on them and answers "dir FOLDER"
                 (certificates, record and messages, a native path), then
                 the "<server> <port>" lines and "ready". The servers end,
                 and the folder goes, when the connection closes.

  restart        Restarts the test cluster (the fixture pg's, named by
                 --pg-envfile) on its port, as a server restarted under
                 a running client; answers "ok".

  psql DATABASE ENCODING LENGTH
                 Reads LENGTH bytes after the line, a script, and runs it
                 with the host's psql on the test cluster's DATABASE,
                 PGCLIENTENCODING=ENCODING, stopping at the first error;
                 answers "exit STATUS", then psql's output.

A request it cannot serve is answered "error TEXT" and the connection closed.
It writes its port to --port-file once it listens, and ends after --lifetime
seconds.
"""
import argparse
import json
import os
import re
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS_LIFETIME = 600  # as a natively started test gives them


def smtp(conn, reader, argument):
    servers = json.loads(argument)
    if not isinstance(servers, list) or not all(isinstance(s, dict) for s in servers):
        raise ValueError("smtp wants a JSON array of server objects")
    folder = tempfile.mkdtemp(prefix="smtptest-mail.")
    process = None
    try:
        certs = subprocess.run(["bash", os.path.join(HERE, "make_test_certs.sh"), folder],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        if certs.returncode != 0:
            raise RuntimeError("make_test_certs.sh failed: " + certs.stderr.decode(errors="replace"))
        config = {"certs": folder, "record": os.path.join(folder, "record.txt"), "servers": servers}
        process = subprocess.Popen([sys.executable, os.path.join(HERE, "smtp_servers.py"), "--config",
                                    json.dumps(config), "--lifetime", str(SERVERS_LIFETIME)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        conn.sendall(b"dir " + folder.encode() + b"\n")
        for line in process.stdout:
            conn.sendall(line)
            if line == b"ready\n":
                break
        else:
            raise RuntimeError("smtp_servers.py did not start its servers")
        # The servers live as long as the connection: the client's close is
        # their stdin's.
        while reader.read(4096):
            pass
    finally:
        if process:
            process.stdin.close()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)


CLUSTER = os.path.join(HERE, "..", "scripts", "pgcluster.sh")
PG_ENVFILE = None  # set by main()
NAME = re.compile(r"[A-Za-z0-9_]{1,63}")


def test_cluster():
    with open(PG_ENVFILE) as f:
        folder, port = f.read().split()[:2]
    return folder, port


def restart(conn, reader, argument):
    if argument:
        raise ValueError("restart takes nothing")
    folder, port = test_cluster()
    for args, env in (([CLUSTER, "stop", folder], {}),
                      ([CLUSTER, "start", folder, port, "pinecrest"], {"PGCLUSTER_FAST": "1"})):
        done = subprocess.run(["bash"] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              env={**os.environ, **env})
        if done.returncode != 0:
            raise RuntimeError(f"pgcluster.sh {args[1]} failed: " + done.stderr.decode(errors="replace"))
    conn.sendall(b"ok\n")


def psql(conn, reader, argument):
    database, encoding, length = (argument.split(" ") + ["", "", ""])[:3]
    if not NAME.fullmatch(database) or not NAME.fullmatch(encoding) or not length.isdigit():
        raise ValueError("psql wants DATABASE ENCODING LENGTH")
    script = reader.read(int(length))
    if len(script) != int(length):
        raise ValueError("the script ended early")
    folder, port = test_cluster()
    with tempfile.NamedTemporaryFile(prefix="smtptest-script.", suffix=".sql") as f:
        f.write(script)
        f.flush()
        done = subprocess.run(["bash", CLUSTER, "psql", folder, port, database, "-q", "-v", "ON_ERROR_STOP=1",
                               "-f", f.name], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120,
                              env={**os.environ, "PGCLIENTENCODING": encoding})
    conn.sendall(f"exit {done.returncode}\n".encode() + done.stdout)


COMMANDS = {"smtp": smtp, "restart": restart, "psql": psql}


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        self.request.settimeout(SERVERS_LIFETIME + 60)
        try:
            line = self.rfile.readline(1 << 20).decode()
            name, _, argument = line.rstrip("\r\n").partition(" ")
            if name not in COMMANDS:
                raise ValueError(f"unknown request {name!r}")
            COMMANDS[name](self.request, self.rfile, argument)
        except Exception as e:  # the client reads why; the helper serves on
            try:
                self.request.sendall(("error " + " ".join(str(e).split()) + "\n").encode())
            except OSError:
                pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--lifetime", type=float, default=3600)
    ap.add_argument("--pg-envfile", required=True, help="the pg fixture's: DIR PORT")
    args = ap.parse_args()
    global PG_ENVFILE
    PG_ENVFILE = args.pg_envfile
    with Server(("127.0.0.1", 0), Handler) as server:
        with open(args.port_file + ".new", "w") as f:
            f.write(f"{server.server_address[1]}\n")
        os.replace(args.port_file + ".new", args.port_file)
        threading.Timer(args.lifetime, server.shutdown).start()
        server.serve_forever()


if __name__ == "__main__":
    main()
