#!/usr/bin/python3
"""SMTP servers on loopback for the mail-server check's tests and benchmark.

One process runs every server a test asks for, each on a free port of
127.0.0.1, and records every command each receives (AUTH with its mechanism
only) in a file, one line per command: "<server> <connection> <command>",
with "(connect)" and "(close)" around each connection, in the order they
happen across all servers. A message received (DATA) is kept whole in
"<record>.<server>.<connection>.<n>.eml" and recorded as "(message <file>)".
It prints "<server> <port>" per server, then "ready", and ends when its
standard input closes or after --lifetime seconds.

Server kinds ("mode"): plain; starttls (STARTTLS offered, "require": needed
before anything else); implicit (TLS from the first byte); silent (accepts,
never greets). "tls": "any", "min12" (TLS 1.2 and later) or "only10"
(exactly TLS 1.0). "auth": "user:password" makes AUTH PLAIN/LOGIN take
those (offered after TLS where there is TLS; "*" as the user takes any user
with that password; "auth_clear": true offers AUTH without TLS too).
"delay_ms": every reply waits, as over a slow link (commands sent together,
pipelined, are answered together); "greeting_delay_ms": the greeting alone;
"pipelining": true offers PIPELINING.

Servers that behave as providers do: "own_sender": MAIL FROM only of the
address that logged in, else 550 5.7.60 as Microsoft 365 answers;
"relay_domain": RCPT TO outside that domain is refused with 554 5.7.1;
"after_data": the answer to a message; "auth_replies": {"user": "535 ..."}
refuses that user's login so; "max_sessions": N greets a connection beyond
N sessions at once with 432 4.3.2 and closes it (a session ends at QUIT, or
when its connection does).

Servers that misbehave, for what a check shows of a server's words:
"greeting": the greeting line instead of "220 ..."; "replies": {"NOOP": "550 ..."}
answers those commands so. Both are taken as Latin-1, so "\u00ff" is the byte
0xff (invalid UTF-8) and escape sequences pass as they are. "flood": "EHLO"
answers that command with continuation lines without end (until the client
goes); "long_greeting": N sends a greeting line of N characters.
"""
import argparse
import asyncio
import functools
import json
import logging
import os
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

warnings.simplefilter("ignore")
# aiosmtpd warns of its own deprecated attribute at every successful AUTH.
logging.getLogger("mail.log").setLevel(logging.ERROR)

COMMANDS = ["HELO", "EHLO", "NOOP", "QUIT", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "VRFY",
            "EXPN", "HELP"]


class Record:
    def __init__(self, path):
        self.path = path
        self.file = open(path, "a", buffering=1)
        self.count = 0

    def line(self, server, conn, text):
        self.file.write(f"{server} {conn} {text}\n")


def recording_smtp(record, server, delay, entry):
    greeting = entry.get("greeting")
    long_greeting = entry.get("long_greeting")
    greeting_delay = entry.get("greeting_delay_ms", 0)
    replies = entry.get("replies", {})
    flood = entry.get("flood")
    own_sender = entry.get("own_sender")
    relay_domain = entry.get("relay_domain")
    max_sessions = entry.get("max_sessions")
    open_sessions = [0]

    class Recording(SMTP):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            record.count += 1
            self._conn = record.count
            self._delay_next = True  # the greeting
            self._greeted = False
            self._counted = False
            self._closed_recorded = False
            self._messages = 0
            record.line(server, self._conn, "(connect)")

        def connection_made(self, transport):
            if not self._counted:  # not again when STARTTLS makes it anew
                self._counted = True
                open_sessions[0] += 1
                self._refuse = max_sessions is not None and open_sessions[0] > max_sessions
            super().connection_made(transport)

        def _end_session(self):
            if self._counted:
                self._counted = False
                open_sessions[0] -= 1

        async def smtp_QUIT(self, arg):
            # The session ends with QUIT, before its answer: the client closes
            # on that answer, later than this server may see the close.
            self._end_session()
            return await SMTP.smtp_QUIT(self, arg)

        def connection_lost(self, error):
            if not self._closed_recorded:
                self._closed_recorded = True
                self._end_session()
                record.line(server, self._conn, "(close)")
            super().connection_lost(error)

        async def push(self, status):
            if not self._greeted and greeting_delay:
                await asyncio.sleep(greeting_delay / 1000)
            # A round trip's wait: commands a client sent together (pipelined)
            # are answered together, once.
            reader = getattr(self, "_reader", None)
            if delay and self._delay_next and not (reader and reader._buffer):
                self._delay_next = False
                await asyncio.sleep(delay / 1000)
            if not self._greeted:
                self._greeted = True
                if self._refuse:
                    record.line(server, self._conn, "(refused: too many sessions)")
                    await super().push("432 4.3.2 Concurrent connections limit exceeded. Visit "
                                       "https://aka.ms/concurrent_sending for more information.")
                    self.transport.close()
                    return
                if greeting is not None:
                    status = greeting.encode("latin-1")
                elif long_greeting:
                    status = b"220 " + b"x" * long_greeting
            return await super().push(status)

        async def smtp_MAIL(self, arg):
            login = getattr(self.session, "login_data", None)
            if own_sender and login is not None:
                address = arg[arg.find("<") + 1:arg.find(">")] if "<" in arg else arg
                if address.encode().lower() != login.lower():
                    return await self.push("550 5.7.60 SMTP; Client does not have permissions to send as "
                                           "this sender")
            return await SMTP.smtp_MAIL(self, arg)

        async def smtp_RCPT(self, arg):
            if relay_domain and "@" in arg:
                address = arg[arg.find("<") + 1:arg.find(">")]
                if not address.lower().endswith("@" + relay_domain):
                    return await self.push(f"554 5.7.1 <{address}>: Relay access denied")
            return await SMTP.smtp_RCPT(self, arg)

        async def _flood(self):
            line = b"250-" + b"flood " * 12 + b"\r\n"
            try:
                for _ in range(1000000):
                    if self.transport is None or self.transport.is_closing():
                        return
                    self._writer.write(line * 64)
                    await self._writer.drain()
            except (ConnectionError, OSError):
                pass

    def wrap(name):
        parent = getattr(Recording, "smtp_" + name)

        @functools.wraps(parent)
        async def method(self, arg):
            shown = name if name == "AUTH" and not arg else (
                f"AUTH {arg.split()[0]}" if name == "AUTH" else (f"{name} {arg}" if arg else name))
            record.line(server, self._conn, shown)
            self._delay_next = True
            if name in replies:
                return await self.push(replies[name].encode("latin-1"))
            if name == flood:
                return await self._flood()
            return await parent(self, arg)
        return method

    for name in COMMANDS:
        setattr(Recording, "smtp_" + name, wrap(name))
    return Recording


class Handler:
    def __init__(self, record, name, after_data, pipelining):
        self.record, self.name, self.after_data, self.pipelining = record, name, after_data, pipelining

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_DATA(self, server, session, envelope):
        server._messages += 1
        path = f"{self.record.path}.{self.name}.{server._conn}.{server._messages}.eml"
        with open(path, "wb") as f:
            f.write(envelope.original_content)
        self.record.line(self.name, server._conn, f"(message {path})")
        return self.after_data or f"250 2.0.0 OK queued as Q{server._conn}x{server._messages}"


def tls_context(certs, cert, tls):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, cert + ".crt"), os.path.join(certs, cert + ".key"))
    if tls == "min12":
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    elif tls == "only10":
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    return ctx


def authenticator_for(credentials, auth_replies):
    user, _, password = credentials.partition(":")

    def check(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        if login in auth_replies:
            return AuthResult(success=False, handled=False, message=auth_replies[login])
        ok = (user == "*" or auth_data.login == user.encode()) and auth_data.password == password.encode()
        # Not "handled": the server itself answers 535 to a refusal.
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return check


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", required=True, help="JSON: {certs, record, servers: [...]}")
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()
    config = json.loads(args.config)
    record = Record(config["record"])
    loop = asyncio.get_running_loop()
    servers = []
    for entry in config["servers"]:
        name, mode = entry["name"], entry.get("mode", "plain")
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(128)
        port = sock.getsockname()[1]
        if mode == "silent":
            silent = []

            async def accept_quietly(reader, writer, name=name, silent=silent):
                record.count += 1
                record.line(name, record.count, "(connect)")
                silent.append(writer)  # held open, never a word
            servers.append(await asyncio.start_server(accept_quietly, sock=sock))
        else:
            ctx = None
            if mode != "plain":
                ctx = tls_context(config["certs"], entry.get("cert", "good"), entry.get("tls", "any"))
            kwargs = dict(hostname="mail.test", ident="test server")
            if entry.get("auth"):
                kwargs.update(authenticator=authenticator_for(entry["auth"], entry.get("auth_replies", {})),
                              auth_require_tls=ctx is not None and not entry.get("auth_clear"))
            else:
                kwargs.update(auth_require_tls=False)
            if mode == "starttls":
                kwargs.update(tls_context=ctx, require_starttls=bool(entry.get("require")))
            factory = recording_smtp(record, name, entry.get("delay_ms", 0), entry)
            handler = Handler(record, name, entry.get("after_data"), entry.get("pipelining"))
            servers.append(await loop.create_server(
                lambda factory=factory, kwargs=kwargs, handler=handler: factory(handler, **kwargs),
                sock=sock, ssl=ctx if mode == "implicit" else None))
        print(name, port, flush=True)
    print("ready", flush=True)

    stdin_closed = loop.create_future()

    def on_stdin():
        if not sys.stdin.buffer.read1(4096):
            loop.remove_reader(sys.stdin.fileno())
            if not stdin_closed.done():
                stdin_closed.set_result(None)
    loop.add_reader(sys.stdin.fileno(), on_stdin)
    try:
        await asyncio.wait_for(stdin_closed, args.lifetime)
    except asyncio.TimeoutError:
        pass
    for s in servers:
        s.close()


asyncio.run(main())
