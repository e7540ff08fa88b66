#!/usr/bin/env python3
"""Runs a command on a terminal of its own (a pty) and types a password when it
asks for one, as a user at a console would; the terminal must never show it.

usage: pty_password.py PASSWORD SECONDS COMMAND [ARG...]
(PASSWORD: ASCII, typed one key at a time)
Exit: the command's status; 97 when the terminal showed the password, 98 when
no prompt came, 99 when the command outlived SECONDS. What the terminal
showed goes to stderr, each line as a literal.
"""
import os
import pty
import re
import select
import signal
import sys
import time


def show(shown):
    for line in shown.split(b"\n"):
        print("  " + repr(line)[2:-1], file=sys.stderr)


def main():
    password, seconds, argv = sys.argv[1].encode(), float(sys.argv[2]), sys.argv[3:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    shown, typed = b"", False
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the command ended and closed its terminal
                break
            if not chunk:
                break
            shown += chunk
        if not typed and b"Password:" in shown:
            # Key by key, as typed: wine's console on a terminal shows a
            # line that comes in one piece (as pasted) as it is.
            for key in password + b"\r":
                os.write(fd, bytes([key]))
                time.sleep(0.02)
            typed = True
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        show(shown)
        print(f"pty_password: {argv[0]} outlived {seconds:g} s", file=sys.stderr)
        return 99
    _, status = os.waitpid(pid, 0)
    show(shown)
    if not typed:
        print("pty_password: no password prompt came", file=sys.stderr)
        return 98
    # What the terminal shows, without its control sequences (wine's console
    # draws each character between two of them).
    text = re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]|\x1b[=>]", b"", shown)
    if password in text:
        print("pty_password: the terminal showed the password", file=sys.stderr)
        return 97
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
