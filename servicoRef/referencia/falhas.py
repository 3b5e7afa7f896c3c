"""Faults beyond the basic ones of modelo.py: the n-th matching request, an answer without one
of its members, and a server certificate that no client trusts.

- "nth" (any kind): the fault lets the first n-1 matching requests through and applies from
  the n-th on (then "times" counts as usual).
- "drop": the real answer is produced, then the member named by "member" is taken out of it.
  The name is a dotted path from the answer's top ("status", "content", "content.code",
  "content.signatures.raw_signature"); an array on the way applies the rest of the path to
  each of its elements. The answer is written again compactly; an object or array left empty
  stays in, empty, as the clients would receive it from a service that sends one.
- "wrong_cert": the next TLS handshake(s) for one of the service's names present a
  certificate of its own, self-signed, with the same names, which no client trusts. With an
  endpoint the fault waits for a request to that endpoint, answers it normally with
  "Connection: close", and then switches; without one it switches at once and closes every
  kept-alive connection of the service's names that is idle, so the next request needs a new
  handshake whether or not the client reuses connections. "times" counts handshakes (1 unless
  given). The whole handshake of such a connection runs in the wrong certificate's own context,
  so a session resumed from the server's context cannot skip it. Admin calls (names
  "localhost" and "127.0.0.1") never get the wrong certificate.
"""

import json
import os
import socket
import ssl
import threading
import time

from . import SERVICE_HOSTS, pki

KINDS = ("drop", "wrong_cert")
MAX_MEMBER_PATH = 200

_WRONG_SUBJECT = (("O", "Outra Empresa"), ("CN", "mirex.orbelnet.example"))


class FaultError(ValueError):
    pass


def validate(params, fault):
    """Checks and copies the parameters of the kinds of this module and "nth" into `fault`."""
    nth = params.get("nth")
    if nth is not None:
        if not isinstance(nth, int) or isinstance(nth, bool) or nth < 1:
            raise FaultError("'nth' must be an integer >= 1")
        fault["nth"] = nth
    if fault["kind"] == "drop":
        member = params.get("member")
        if (not isinstance(member, str) or not member or len(member) > MAX_MEMBER_PATH
                or any(not part for part in member.split("."))):
            raise FaultError("'member' must be a dotted member path, e.g. content.code")
        fault["member"] = member


def passes_by(fault):
    """True when the fault lets this matching request through (it waits for its n-th); counts it."""
    if fault.get("nth", 1) > 1:
        fault["nth"] -= 1
        return True
    return False


def _drop(value, path):
    if isinstance(value, list):
        for item in value:
            _drop(item, path)
        return
    if not isinstance(value, dict):
        return
    if len(path) == 1:
        value.pop(path[0], None)
    elif path[0] in value:
        _drop(value[path[0]], path[1:])


def drop_member(body, member):
    """The JSON text `body` without the member; a body that is no JSON object stays as it is."""
    try:
        doc = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return body
    if not isinstance(doc, dict):
        return body
    _drop(doc, member.split("."))
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def client_hello_server_name(sock, limit_s=5.0):
    """The server name (SNI) of the TLS ClientHello waiting on `sock`, read without taking it
    off the socket; None when there is none or it cannot be read."""
    deadline = time.monotonic() + limit_s
    data = b""
    while time.monotonic() < deadline:
        try:
            data = sock.recv(16384, socket.MSG_PEEK)
        except OSError:
            return None
        if not data:
            return None
        if len(data) >= 5 and len(data) >= 5 + int.from_bytes(data[3:5], "big"):
            break
        time.sleep(0.01)
    try:
        if data[0] != 0x16 or data[5] != 0x01:   # handshake record, ClientHello
            return None
        at = 5 + 4 + 2 + 32                      # headers, version, random
        at += 1 + data[at]                       # session id
        at += 2 + int.from_bytes(data[at:at + 2], "big")   # cipher suites
        at += 1 + data[at]                       # compression methods
        end = at + 2 + int.from_bytes(data[at:at + 2], "big")
        at += 2
        while at + 4 <= end:
            kind = int.from_bytes(data[at:at + 2], "big")
            size = int.from_bytes(data[at + 2:at + 4], "big")
            at += 4
            if kind == 0:                        # server_name: list, type 0 (host name), name
                name_len = int.from_bytes(data[at + 3:at + 5], "big")
                return data[at + 5:at + 5 + name_len].decode("ascii", "replace")
            at += size
    except IndexError:
        return None
    return None


class WrongCertificate:
    """The server side of the "wrong_cert" fault: the certificate, the handshake switch and the
    kept-alive connections of the service's names."""

    def __init__(self, tls_folder, san):
        self.folder = tls_folder
        self.san = san
        self.lock = threading.Lock()
        self.pending = 0          # handshakes still to get the wrong certificate
        self.context = None       # made at the first use
        self.connections = {}     # socket -> {"service": bool, "busy": bool}

    # ---- arming ---------------------------------------------------------------------------

    def _ensure_context(self):
        if self.context is not None:
            return
        key = os.path.join(self.folder, "errado.key")
        cert = os.path.join(self.folder, "errado.pem")
        config = os.path.join(self.folder, "errado.cnf")
        if not (os.path.exists(key) and os.path.exists(cert)):
            pki.write_config(config, self.san)
            pki.make_key(key, 2048)
            pki.make_self_signed(config, key, cert, _WRONG_SUBJECT, "ext_tls_server", 825)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)
        self.context = context

    def prepare(self):
        """Makes the certificate (at the fault's admin call, not in the middle of a request)."""
        with self.lock:
            self._ensure_context()

    def arm(self, handshakes):
        """The next `handshakes` handshakes of the service's names get the wrong certificate;
        idle kept-alive connections of those names are closed."""
        with self.lock:
            self._ensure_context()
            self.pending += handshakes
            idle = [s for s, state in self.connections.items() if state["service"] and not state["busy"]]
        for sock in idle:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def disarm(self):
        with self.lock:
            self.pending = 0

    # ---- the server's hooks ---------------------------------------------------------------

    def install(self, context):
        """Lets the server's TLS context note which connections are for the service's names."""
        context.sni_callback = self._on_server_name

    @staticmethod
    def _on_server_name(ssl_object, server_name, _context):
        ssl_object.orbel_service_name = server_name in SERVICE_HOSTS
        return None

    def context_for(self, sock):
        """The TLS context for a new connection: the wrong certificate's while the fault is armed
        and the client names the service, else None (the server's own). The whole handshake runs
        in that context, so a session that the client resumes from the server's own context
        cannot slip past the wrong certificate."""
        with self.lock:
            if self.pending <= 0:
                return None
        if client_hello_server_name(sock) not in SERVICE_HOSTS:
            return None
        with self.lock:
            if self.pending <= 0:
                return None
            self.pending -= 1
            return self.context

    def opened(self, conn):
        with self.lock:
            self.connections[conn] = {"service": bool(getattr(conn, "orbel_service_name", False)), "busy": False}

    def closed(self, conn):
        with self.lock:
            self.connections.pop(conn, None)

    def busy(self, conn, flag):
        with self.lock:
            state = self.connections.get(conn)
            if state is not None:
                state["busy"] = flag
