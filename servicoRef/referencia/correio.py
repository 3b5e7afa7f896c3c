"""A mail sink on loopback for the tests of the critical-error report: an SMTP server that
offers STARTTLS (with the service's own TLS certificate) and AUTH PLAIN / LOGIN, accepts
every message and records it as one JSON file per message:

    {"number", "time", "helo", "mail_from", "rcpt_to", "data", "tls", "auth_user",
     "auth_password", "auth_tls"}

"data" is the message as received (dot-stuffing undone), decoded as Latin-1 so every byte
survives; "tls" tells whether the message travelled inside TLS, "auth_tls" whether the login
did. AUTH is offered before STARTTLS as well, so a client that would log in in the clear is
seen doing it instead of being stopped by the sink.

A sink made with offer_starttls=False never offers STARTTLS and refuses the command: what a
client sees when something on the way strips the offer, so that a client that would then
send in the clear is seen doing it.
"""

import json
import os
import socket
import socketserver
import ssl
import threading
import time
import base64

BIND_ADDRESS = "127.0.0.1"
SOCKET_TIMEOUT_S = 30
MAX_LINE = 4096
MAX_MESSAGE = 1024 * 1024
MAX_COMMANDS = 200


class _Session:
    def __init__(self, sink, conn):
        self.sink = sink
        self.conn = conn
        self.reader = conn.makefile("rb")
        self.tls = False
        self.helo = None
        self.auth_user = None
        self.auth_password = None
        self.auth_tls = None
        self.reset()

    def reset(self):
        self.mail_from = None
        self.rcpt_to = []

    def send(self, line):
        self.conn.sendall(line.encode("ascii") + b"\r\n")

    def read_line(self):
        line = self.reader.readline(MAX_LINE)
        if not line:
            raise EOFError
        return line.rstrip(b"\r\n").decode("latin-1")

    def run(self):
        self.send("220 localhost Orbel reference mail sink")
        for _ in range(MAX_COMMANDS):
            line = self.read_line()
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb in ("EHLO", "HELO"):
                self.helo = arg
                self.reset()
                if verb == "HELO":
                    self.send("250 localhost")
                    continue
                lines = ["localhost", "8BITMIME", "SIZE %d" % MAX_MESSAGE, "AUTH PLAIN LOGIN"]
                if not self.tls and self.sink.offer_starttls:
                    lines.append("STARTTLS")
                for i, text in enumerate(lines):
                    self.send(("250 " if i == len(lines) - 1 else "250-") + text)
            elif verb == "STARTTLS":
                if not self.sink.offer_starttls:
                    self.send("502 Command not implemented")
                    continue
                if self.tls:
                    self.send("503 TLS already active")
                    continue
                self.send("220 Ready to start TLS")
                self.conn = self.sink.tls_context.wrap_socket(self.conn, server_side=True)
                self.reader = self.conn.makefile("rb")
                self.tls = True
                self.helo = None
                self.reset()
            elif verb == "AUTH":
                self.auth(arg)
            elif verb == "MAIL":
                self.mail_from = arg.partition(":")[2].strip()
                self.rcpt_to = []
                self.send("250 OK")
            elif verb == "RCPT":
                if self.mail_from is None:
                    self.send("503 MAIL first")
                    continue
                self.rcpt_to.append(arg.partition(":")[2].strip())
                self.send("250 OK")
            elif verb == "DATA":
                if not self.rcpt_to:
                    self.send("503 RCPT first")
                    continue
                self.send("354 End data with <CR><LF>.<CR><LF>")
                self.data()
            elif verb == "RSET":
                self.reset()
                self.send("250 OK")
            elif verb == "NOOP":
                self.send("250 OK")
            elif verb == "QUIT":
                self.send("221 Bye")
                return
            else:
                self.send("502 Command not implemented")

    def auth(self, arg):
        mechanism, _, initial = arg.partition(" ")
        mechanism = mechanism.upper()
        try:
            if mechanism == "PLAIN":
                if not initial:
                    self.send("334 ")
                    initial = self.read_line()
                parts = base64.b64decode(initial).split(b"\0")
                user, password = parts[1], parts[2]
            elif mechanism == "LOGIN":
                if initial:
                    user = base64.b64decode(initial)
                else:
                    self.send("334 VXNlcm5hbWU6")
                    user = base64.b64decode(self.read_line())
                self.send("334 UGFzc3dvcmQ6")
                password = base64.b64decode(self.read_line())
            else:
                self.send("504 Unrecognized authentication type")
                return
        except (ValueError, IndexError):
            self.send("501 Malformed authentication")
            return
        self.auth_user = user.decode("latin-1")
        self.auth_password = password.decode("latin-1")
        self.auth_tls = self.tls
        self.send("235 Authentication successful")

    def data(self):
        lines = []
        size = 0
        while True:
            raw = self.reader.readline(MAX_LINE)
            if not raw:
                raise EOFError
            if raw in (b".\r\n", b".\n"):
                break
            if raw.startswith(b".."):
                raw = raw[1:]
            size += len(raw)
            if size > MAX_MESSAGE:
                raise EOFError
            lines.append(raw)
        self.sink.record({
            "time": time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime()),
            "helo": self.helo,
            "mail_from": self.mail_from,
            "rcpt_to": self.rcpt_to,
            "data": b"".join(lines).decode("latin-1"),
            "tls": self.tls,
            "auth_user": self.auth_user,
            "auth_password": self.auth_password,
            "auth_tls": self.auth_tls,
        })
        self.reset()
        self.send("250 OK: queued")


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(SOCKET_TIMEOUT_S)
        session = _Session(self.server.sink, self.request)
        try:
            session.run()
        except (EOFError, OSError, ssl.SSLError, UnicodeError):
            pass


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class CaixaCorreio:
    """The sink: `start` returns once it listens on 127.0.0.1 (`port`); messages go to
    `folder` as 0001.json, 0002.json, ..."""

    def __init__(self, folder, cert_file, key_file, port=0, offer_starttls=True):
        self.folder = os.path.abspath(folder)
        self.requested_port = port
        self.offer_starttls = offer_starttls
        self.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.tls_context.load_cert_chain(cert_file, key_file)
        self.port = None
        self._lock = threading.Lock()
        self._count = 0
        self._server = None
        self._thread = None

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        for name in os.listdir(self.folder):
            if name.endswith(".json"):
                os.remove(os.path.join(self.folder, name))
        self._server = _Server((BIND_ADDRESS, self.requested_port), _Handler)
        self._server.sink = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.2},
                                        name="correio-smtp", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=10)
            self._server = None

    def record(self, message):
        with self._lock:
            self._count += 1
            message["number"] = self._count
            path = os.path.join(self.folder, "%04d.json" % self._count)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as fh:
            json.dump(message, fh, indent=1)
        os.replace(tmp, path)

    def messages(self):
        out = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".json"):
                with open(os.path.join(self.folder, name), encoding="utf-8") as fh:
                    out.append(json.load(fh))
        return out
