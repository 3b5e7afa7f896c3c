"""The HTTPS server: TLS on loopback, the contract endpoints, the admin calls, faults and
the record of what was received."""

import http.server
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse

from . import LOCAL_ADDRESSES, LOCAL_NAMES, SERVICE_HOSTS, admin_api, arquivos, contadores, contrato, falhas, modelo, pki
from .arquivos import default_state_dir

BIND_ADDRESS = "127.0.0.1"
MAX_BODY = 4 * 1024 * 1024
# Admin calls from loopback may carry an installer on offer (Base64, up to 64 MiB).
ADMIN_MAX_BODY = 96 * 1024 * 1024
SOCKET_TIMEOUT_S = 30
LOOPBACK_PEERS = ("127.0.0.1", "::1", "::ffff:127.0.0.1")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrbelMirexRef/1.0"
    sys_version = ""
    timeout = SOCKET_TIMEOUT_S

    def log_message(self, fmt, *args):
        if self.server.owner.verbose:
            sys.stderr.write("[servico] %s %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):
        self._dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_GET

    def _read_body(self, limit):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            total = 0
            for _ in range(100000):
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > limit:
                    raise ValueError("body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > limit:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def _dispatch(self):
        owner = self.server.owner
        owner.wrong_certificate.busy(self.connection, True)
        try:
            self._dispatch_request(owner)
        finally:
            owner.wrong_certificate.busy(self.connection, False)

    def _dispatch_request(self, owner):
        # HTTP/1.1: the connection stays open for the client's next request unless the client
        # asked otherwise (parse_request has decided); every answer carries its Content-Length.
        split = urllib.parse.urlsplit(self.path)
        is_admin = split.path == "/admin" or split.path.startswith("/admin/")
        limit = ADMIN_MAX_BODY if is_admin and self.client_address[0] in LOOPBACK_PEERS else MAX_BODY
        try:
            body = self._read_body(limit)
        except (ValueError, OSError):
            # Where the unread body ends is unknown: nothing more can be read on this connection.
            self.close_connection = True
            self._send(contrato.Response(413, contrato.json_cliente.envelope(
                413, "Corpo da requisição inválido ou grande demais.")))
            return
        owner.contadores.request(getattr(self.server.this_connection, "record", None), split.path, is_admin)
        req = contrato.Request(self.command, split.path,
                               urllib.parse.parse_qs(split.query, keep_blank_values=True),
                               self.headers, body)
        if is_admin:
            if self.client_address[0] not in LOOPBACK_PEERS:
                self._send(admin_api.failure(403, "admin calls are taken from loopback only"))
                return
            if split.path.rstrip("/") == "/admin/counters":
                self._send(self._counters(req))
                return
            self._send(admin_api.handle(owner.estado, req, owner.admin_token))
            return
        route = contrato.ROUTES.get(split.path)
        name = route[0] if route else "other"
        owner.estado.record(name, {
            "time": time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime()),
            "method": self.command,
            "path": split.path,
            "query": split.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
        })
        if route is None:
            self._send(contrato.answer(404, contrato.MSG_NOT_FOUND))
            return
        faults = owner.estado.take_faults(name)
        delay_ms = sum(f["ms"] for f in faults if f["kind"] == "delay")
        if delay_ms and owner.stopping.wait(min(delay_ms, modelo.MAX_DELAY_MS) / 1000.0):
            self.close_connection = True
            return
        replacing = [f for f in faults if f["kind"] in ("status", "not_json", "body")]
        if replacing:
            response = contrato.fault_answer(replacing[0])
        else:
            try:
                response = contrato.handle(owner.estado, name, self.command, req)
            except Exception as exc:  # a bug of the service: answered as a real one would
                sys.stderr.write("[servico] %s: %s: %s\n" % (name, type(exc).__name__, exc))
                response = contrato.answer(500, contrato.MSG_FAULT)
        for fault in faults:
            if fault["kind"] == "drop":
                response.body = falhas.drop_member(response.body, fault["member"])
        cuts = [f["bytes"] for f in faults if f["kind"] == "cut"]
        switch = [f["handshakes"] for f in faults if f["kind"] == "wrong_cert"]
        if switch:
            # This answer ends its connection: the client's next request needs a new handshake,
            # which is switched before the answer leaves.
            self.close_connection = True
            owner.wrong_certificate.arm(sum(switch))
        self._send(response, cut=cuts[0] if cuts else None)

    def _counters(self, req):
        """GET /admin/counters: connections and requests per path since the start or the last
        DELETE /admin/counters."""
        owner = self.server.owner
        if not admin_api.authorized(owner.admin_token, req.headers.get("X-Admin-Token", "")):
            return admin_api.failure(401, "missing or wrong X-Admin-Token")
        if req.method == "GET":
            return admin_api.reply(owner.contadores.view())
        if req.method == "DELETE":
            owner.contadores.reset()
            return admin_api.reply({"ok": True})
        return admin_api.failure(404, "no admin call %s %s" % (req.method, req.path))

    def _send(self, response, cut=None):
        if cut is not None and cut < len(response.body):
            self.close_connection = True
        self.send_response(response.http_status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        for key, value in response.headers:
            self.send_header(key, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        body = response.body if cut is None else response.body[:cut]
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass
        if cut is not None and cut < len(response.body):
            # The announced length is never reached: the client sees the transfer break off.
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class _HttpsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    this_connection = threading.local()

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread.
        request.settimeout(SOCKET_TIMEOUT_S)
        try:
            context = self.owner.wrong_certificate.context_for(request) or self.ssl_context
            conn = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        # The connection's counter record, for the requests that this thread reads from it.
        self.this_connection.record = self.owner.contadores.connection_accepted()
        self.owner.wrong_certificate.opened(conn)
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            self.owner.wrong_certificate.closed(conn)
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if self.owner.verbose:
            super().handle_error(request, client_address)


class ServicoReferencia:
    """The reference service; `start` returns once it listens, `stop` ends it."""

    def __init__(self, state_dir=None, port=0, auto_approve=False, verbose=False, demo=False):
        self.state_dir = os.path.abspath(state_dir or default_state_dir())
        self.requested_port = port
        self.auto_approve = auto_approve
        self.verbose = verbose
        self.demo = demo
        self.admin_token = secrets.token_hex(24)
        self.stopping = threading.Event()
        self.port = None
        self.tls = None
        self.estado = None
        self.contadores = None
        self._httpd = None
        self._thread = None
        self.wrong_certificate = None

    @property
    def ca_file(self):
        return self.tls.ca_file

    @property
    def state_file(self):
        return os.path.join(self.state_dir, "state.json")

    def start(self):
        """Raises UnsafeStateFolder, before anything is written, when the state folder is not
        this user's alone."""
        arquivos.ensure_private_folder(self.state_dir)
        self.tls = pki.TlsFiles(os.path.join(self.state_dir, "tls"),
                                SERVICE_HOSTS + LOCAL_NAMES, LOCAL_ADDRESSES).ensure()
        hierarchy = pki.SigningHierarchy(os.path.join(self.state_dir, "pki")).ensure()
        self.estado = modelo.Estado(self.state_dir, hierarchy)
        self.contadores = contadores.Contadores()
        # Outcomes are a control of the run: every start begins with "pending" unless told.
        self.estado.settings["default_outcome"] = "approve" if self.auto_approve else "pending"
        if self.demo:
            self._demo_data()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(self.tls.cert_file, self.tls.key_file)
        self.wrong_certificate = falhas.WrongCertificate(self.tls.folder, self.tls.san)
        self.wrong_certificate.install(context)
        self.estado.wrong_certificate = self.wrong_certificate
        self._httpd = _HttpsServer((BIND_ADDRESS, self.requested_port), _Handler)
        self._httpd.ssl_context = context
        self._httpd.owner = self
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.2},
                                        name="servico-https", daemon=True)
        self._thread.start()
        self._write_state()
        return self

    def stop(self):
        self.stopping.set()
        if self._httpd is not None:
            self._httpd.shutdown()
            self._httpd.server_close()
            self._thread.join(timeout=10)
            self._httpd = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _write_state(self):
        state = {
            "port": self.port,
            "ca_file": self.tls.ca_file,
            "admin_token": self.admin_token,
            "pid": os.getpid(),
            "address": BIND_ADDRESS,
            "hosts": list(SERVICE_HOSTS),
            "admin_url": "https://127.0.0.1:%d/admin/" % self.port,
            "panel_url": "https://127.0.0.1:%d%s?token=%s" % (self.port, admin_api.PANEL, self.admin_token),
        }
        arquivos.write_private(self.state_file, json.dumps(state, indent=1).encode("utf-8"))

    def _demo_data(self):
        """An account ready for a first run of the desktop program: one device, one
        certificate, and every computer that authenticates joins it."""
        estado = self.estado
        if "demo" not in estado.accounts:
            estado.create_account("Conta de Demonstração", "demo")
            estado.add_device("demo", {"imei": "356938035643809", "name": "Celular do João",
                                       "nickname": "Pessoal"})
            estado.add_certificate("demo", {"subjectCN": "JOAO DA SILVA DEMONSTRACAO"})
        estado.update_settings({"auto_associate_account": "demo"})
