"""Test controls of the reference service, under /admin/ on the same port.

Every call needs the admin token of the run (header X-Admin-Token; the HTML page also takes
it as the "token" field) and must come from the loopback interface. Bodies and answers are
ordinary JSON; errors answer {"error": text} with an HTTP error status.
"""

import base64
import binascii
import hmac
import html
import json
import os
import urllib.parse

from . import modelo

PANEL = "/admin/painel"


class AdminResponse:
    def __init__(self, http_status, body, content_type="application/json; charset=utf-8", headers=None):
        self.http_status = http_status
        self.body = body
        self.content_type = content_type
        self.headers = headers or []


def reply(value, status=200):
    return AdminResponse(status, json.dumps(value, ensure_ascii=False).encode("utf-8"))


def failure(status, text):
    return reply({"error": text}, status)


def authorized(server_token, given):
    return bool(given) and hmac.compare_digest(server_token.encode(), given.encode())


def body_json(body):
    if not body:
        return {}
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise modelo.AdminError(400, "the body is not JSON") from None


def installer_from(params):
    if "installer_base64" in params:
        try:
            return base64.b64decode(params["installer_base64"], validate=True)
        except (binascii.Error, ValueError, TypeError):
            raise modelo.AdminError(400, "'installer_base64' is not Base64") from None
    if "installer_text" in params and isinstance(params["installer_text"], str):
        return params["installer_text"].encode("utf-8")
    size = params.get("installer_size")
    if isinstance(size, int) and not isinstance(size, bool) and 0 <= size <= 64 * 1024 * 1024:
        # A recognisable pattern: offset-dependent, so a resumed download that joins the
        # pieces at the wrong place gives a different digest.
        return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(size))
    size = params.get("installer_random_size")
    if isinstance(size, int) and not isinstance(size, bool) and 0 <= size <= 1024 * 1024 * 1024:
        # Random bytes, made at once: large installers for measuring the download, which no
        # transport could compress.
        return os.urandom(size)
    raise modelo.AdminError(400, "give 'installer_base64', 'installer_text', 'installer_size' (<= 64 MiB) "
                                 "or 'installer_random_size' (<= 1 GiB)")


def announced_from(params):
    """The optional "announce" member of a release: a "hash" text and/or a "size" integer that
    the version check shows instead of the installer's own."""
    announce = params.get("announce")
    if announce is None:
        return None
    if not isinstance(announce, dict) or not set(announce) <= {"hash", "size"}:
        raise modelo.AdminError(400, "'announce' takes only 'hash' and 'size'")
    if "hash" in announce:
        announce["hash"] = modelo.client_text(announce["hash"], "hash")
    size = announce.get("size", 0)
    if not isinstance(size, int) or isinstance(size, bool) or size < 0:
        raise modelo.AdminError(400, "'size' must be an integer >= 0")
    return dict(announce)


def certificate_view(estado, record):
    folder = estado.folder
    with open(os.path.join(folder, record["certFile"]), encoding="ascii") as fh:
        pem = fh.read()
    with open(estado.hierarchy.root_cert, encoding="ascii") as fh:
        root = fh.read()
    with open(estado.hierarchy.inter_cert, encoding="ascii") as fh:
        inter = fh.read()
    view = {k: v for k, v in record.items() if k != "der"}
    view.update(pem=pem, rootPem=root, intermediatePem=inter)
    return view


def handle(estado, req, server_token):
    """Answers one admin request (req: contrato.Request)."""
    path = req.path.rstrip("/") or "/"
    if path == PANEL:
        return panel(estado, req, server_token)
    if not authorized(server_token, req.headers.get("X-Admin-Token", "")):
        return failure(401, "missing or wrong X-Admin-Token")
    try:
        return route(estado, req.method, path, req)
    except modelo.AdminError as exc:
        return failure(exc.status, exc.text)
    except Exception as exc:  # reported to the caller; the service keeps running
        return failure(500, "%s: %s" % (type(exc).__name__, exc))


def route(estado, method, path, req):
    parts = path.split("/")[2:]   # after "", "admin"
    body = body_json(req.body) if method in ("POST", "PUT") else {}
    if not isinstance(body, dict):
        raise modelo.AdminError(400, "the body must be a JSON object")
    query = {k: v[0] for k, v in req.query.items()}

    if parts == ["state"] and method == "GET":
        return reply(estado.summary())
    if parts == ["accounts"] and method == "POST":
        return reply(estado.create_account(body.get("name"), body.get("id")), 201)
    if len(parts) == 3 and parts[0] == "accounts":
        account_id, what = parts[1], parts[2]
        if what == "associate" and method == "POST":
            return reply(estado.associate(account_id, body))
        if what == "dissociate" and method == "POST":
            estado.dissociate(account_id, body.get("dna"))
            return reply({"ok": True})
        if what == "devices" and method == "POST":
            return reply(estado.add_device(account_id, body), 201)
        if what == "devices" and method == "DELETE":
            estado.remove_devices(account_id)
            return reply({"ok": True})
        if what == "certificates" and method == "POST":
            record = estado.add_certificate(account_id, body)
            return reply(certificate_view(estado, record), 201)
    if len(parts) == 2 and parts[0] == "certificates":
        with estado.lock:
            record = estado.admin_certificate(parts[1])
        if record is None:
            raise modelo.AdminError(404, "no certificate %s" % parts[1])
        if method == "GET":
            return reply(certificate_view(estado, record))
        if method == "POST":
            return reply(estado.set_certificate(parts[1], body))
        if method == "DELETE":
            estado.remove_certificate(parts[1])
            return reply({"ok": True})
    if parts == ["authorizations"] and method == "GET":
        with estado.lock:
            return reply([dict(a) for a in estado.authorizations.values()])
    if len(parts) == 2 and parts[0] == "authorizations":
        if method == "GET":
            with estado.lock:
                auth = estado.authorizations.get(parts[1])
            if auth is None:
                raise modelo.AdminError(404, "no authorization %s" % parts[1])
            return reply(dict(auth))
        if method == "POST":
            return reply(estado.decide(parts[1], body))
    if parts == ["outcomes"] and method == "POST":
        return reply({"queued": estado.queue_outcome(body)})
    if parts == ["outcomes"] and method == "DELETE":
        estado.clear_outcome_queue()
        return reply({"queued": 0})
    if parts == ["settings"] and method == "GET":
        with estado.lock:
            return reply(dict(estado.settings))
    if parts == ["settings"] and method == "POST":
        return reply(estado.update_settings(body))
    if parts == ["tokens", "expire"] and method == "POST":
        return reply({"expired": estado.expire_tokens(body.get("kind", "all"))})
    if parts == ["version"] and method == "POST":
        if "version" not in body:
            raise modelo.AdminError(400, "give 'version' (null withdraws the offer)")
        installer = b"" if body["version"] is None else installer_from(body)
        return reply({"offer": estado.set_offer(body["version"], installer, announced_from(body))})
    if parts == ["faults"] and method == "POST":
        return reply({"faults": estado.add_fault(body)})
    if (parts == ["faults"] and method == "DELETE") or (parts == ["faults", "clear"] and method == "POST"):
        estado.clear_faults(query.get("endpoint"))
        return reply({"ok": True})
    if parts == ["reports"] and method == "GET":
        return reply(estado.relatorios.list())
    if parts == ["reports", "last"] and method == "GET":
        flat = estado.relatorios.last_flat()
        if flat is None:
            raise modelo.AdminError(404, "no report received")
        return reply(flat)
    if parts == ["reports"] and method == "DELETE":
        estado.relatorios.clear()
        return reply({"ok": True})
    if parts == ["reports", "key"] and method == "POST":
        try:
            return reply(estado.relatorios.configure(body))
        except ValueError as exc:
            raise modelo.AdminError(400, str(exc)) from None
    if parts == ["requests"] and method == "GET":
        return reply(estado.recorded_requests(query.get("endpoint")))
    if (parts == ["requests"] and method == "DELETE") or (parts == ["requests", "clear"] and method == "POST"):
        estado.clear_recorded()
        return reply({"ok": True})
    raise modelo.AdminError(404, "no admin call %s %s" % (method, path))


# ---- the page where a person plays the phone ------------------------------------------------------

_STATUS_TEXT = {0: "pendente", 1: "expirada", 2: "rejeitada", 3: "aprovada", 4: "certificado desabilitado"}


def panel(estado, req, server_token):
    if req.method == "POST":
        form = urllib.parse.parse_qs(req.body.decode("utf-8", "replace"), keep_blank_values=True)
        token = form.get("token", [""])[0]
        if not authorized(server_token, token):
            return AdminResponse(401, b"token incorreto", "text/plain; charset=utf-8")
        code = form.get("code", [""])[0]
        action = form.get("action", [""])[0]
        if action not in ("approve", "reject"):
            return AdminResponse(400, "ação inválida".encode("utf-8"), "text/plain; charset=utf-8")
        try:
            estado.decide(code, {"outcome": action})
        except modelo.AdminError as exc:
            return AdminResponse(exc.status, exc.text.encode("utf-8"), "text/plain; charset=utf-8")
        location = PANEL + "?" + urllib.parse.urlencode({"token": token})
        return AdminResponse(303, b"", "text/plain", [("Location", location)])
    if req.method != "GET":
        return AdminResponse(405, b"", "text/plain", [("Allow", "GET, POST")])
    token = req.query.get("token", [""])[0]
    if not authorized(server_token, token):
        return AdminResponse(401, "Abra esta página com ?token= e o admin_token de state.json.".encode("utf-8"),
                             "text/plain; charset=utf-8")
    return AdminResponse(200, render_panel(estado, token).encode("utf-8"), "text/html; charset=utf-8")


def render_panel(estado, token):
    esc = html.escape
    with estado.lock:
        auths = [dict(a) for a in estado.authorizations.values()]
        certs = {s: dict(c) for s, c in estado.certificates.items()}
        accounts = {i: dict(a) for i, a in estado.accounts.items()}
        computers = {}
        for account in estado.accounts.values():
            computers.update({dna: dict(info) for dna, info in account["computers"].items()})
    pending = [a for a in auths if a["status"] == 0]
    answered = [a for a in auths if a["status"] != 0][-20:]

    def computer(a):
        info = computers.get(a["dna"], {})
        return "%s / %s (%s…)" % (info.get("hostname") or "?", info.get("user") or "?", a["dna"][:12])

    rows = []
    for a in pending:
        cert = certs.get(a["serial"], {})
        owner = accounts.get(cert.get("account"), {}).get("name", "?")
        buttons = "".join(
            '<form method="post" action="%s" style="display:inline">'
            '<input type="hidden" name="token" value="%s"><input type="hidden" name="code" value="%s">'
            '<button name="action" value="%s">%s</button></form> ' % (PANEL, esc(token), esc(a["code"]), value, label)
            for value, label in (("approve", "Aprovar"), ("reject", "Rejeitar")))
        rows.append("<tr><td>%s</td><td>%s</td><td>%s<br><small>%s</small></td><td>%s</td><td>%s</td><td>%s</td></tr>" % (
            esc(a["createdAt"]), esc(a["applicationName"]), esc(cert.get("subjectCN", "?")), esc(a["serial"]),
            esc(owner), esc(computer(a)), buttons))
    done = ["<li>%s — %s — %s</li>" % (esc(a["createdAt"]), esc(a["applicationName"]),
                                       esc(_STATUS_TEXT.get(a["status"], str(a["status"])))) for a in answered]
    table = ("<table border=1 cellpadding=4><tr><th>Pedido</th><th>Aplicação</th><th>Certificado</th>"
             "<th>Conta</th><th>Computador</th><th></th></tr>%s</table>" % "".join(rows)
             if rows else "<p>Nenhuma solicitação pendente.</p>")
    return ("<!DOCTYPE html><html lang=pt-BR><head><meta charset=utf-8>"
            "<meta http-equiv=refresh content=3><title>Orbel Mirex — autorizações</title></head><body>"
            "<h1>Solicitações de uso de certificado</h1>%s<h2>Respondidas</h2><ul>%s</ul></body></html>"
            % (table, "".join(done) or "<li>nenhuma</li>"))
