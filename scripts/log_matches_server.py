#!/usr/bin/env python3
"""Whether a Log the window saved holds the statements the server ran for it.

The server's log (log_statement = 'all', log_line_prefix '%m [%p] app=%a ')
is the record of what ran; the Log must hold the same statements, in the same
order, each in its "<database> : " entry, with only the passwords the tool put
in replaced by the mask. The grid's re-reads are not logged; the load's
script, one request of three texts, is three entries.

usage: log_matches_server.py SERVER_LOG OFFSET APPLICATION DATABASE SAVED_LOG [PASSWORD...]
Exit 0 when they match, 1 with both lists and where they part when not.
"""
import difflib
import re
import sys

MASK = "'********'"
REREAD = {"select * from smtp_stuff order by _entity", "select * from smtp_stuff order by _entity;"}


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def server_statements(path, offset, application):
    with open(path, "rb") as f:
        f.seek(offset)
        text = f.read().decode("utf-8", errors="replace")
    entry = re.compile(r"^\S+ \S+ \S+ \[\d+\] app=(.*?) LOG:  (?:statement|execute <unnamed>): (.*)$")
    other = re.compile(r"^\S+ \S+ \S+ \[\d+\] ")
    ran, inside = [], False
    for line in text.split("\n"):
        m = entry.match(line)
        if m:
            inside = m.group(1) == application
            if inside:
                ran.append(m.group(2))
        elif inside and line.startswith("\t"):
            ran[-1] += "\n" + line[1:]
        elif other.match(line):
            inside = False
    return ran


def expected(ran, passwords):
    out = []
    for s in ran:
        if s in REREAD:
            continue
        if s.startswith("drop table if exists smtp_stuff"):
            while ";\n" in s:
                at = s.index(";\n")
                out.append(s[:at])
                s = s[at + 2:]
            s = s[:-1]  # the request's closing semicolon
        # The longest first: one password may hold another.
        for p in sorted(passwords, key=len, reverse=True):
            if p:
                s = s.replace(quoted(p), MASK)
        out.append(s)
    return out


def logged(path, database):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    stamp = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} -- ")
    entries = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        if stamp.match(line):
            entries.append(line[27:])
        elif entries:
            entries[-1] += "\n" + line
        else:
            raise SystemExit(f"{path}: the first line is no entry: {line!r}")
    prefix = database + " : "
    return [e[len(prefix):] for e in entries if e.startswith(prefix) and e[len(prefix):] not in REREAD]


def main():
    server_log, offset, application, database, saved = sys.argv[1:6]
    passwords = sys.argv[6:]
    want = expected(server_statements(server_log, int(offset), application), passwords)
    have = logged(saved, database)
    if want == have and want:
        print(f"log_matches_server: the Log holds the {len(have)} statements the server ran, passwords masked")
        return 0
    print(f"log_matches_server: the server ran {len(want)} statements, the Log holds {len(have)}:", file=sys.stderr)
    # Each statement as a literal: what the server logged never reaches the terminal raw.
    for line in difflib.unified_diff([repr(s) for s in want], [repr(s) for s in have], "server", "Log", lineterm="", n=1):
        print("  " + line, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
