"""The service's REST endpoints as the clients call them.

Every endpoint except the installer download answers with one compact JSON object
{"status", "message", "content"}. "status" is 200 on success, 204 for "no newer release",
and otherwise the error, with a Portuguese "message" in UTF-8. The HTTP status line mirrors
"status", except that 204 travels as HTTP 200 (an HTTP 204 answer has no body).
"""

import base64
import binascii
import json
import time

from . import json_cliente, modelo, pki, relatorio

PREFIX = "/Service/Microservice"

# path -> (endpoint name, method)
ROUTES = {
    PREFIX + "/Authentication/api/authorization/desktopauth": ("desktopauth", "POST"),
    PREFIX + "/DesktopOAuth/api/desktop/oauth/devicecode": ("devicecode", "POST"),
    PREFIX + "/DesktopOAuth/api/desktop/oauth/token": ("token", "POST"),
    PREFIX + "/HSM/api/hsm/oauth/signature": ("signature", "POST"),
    PREFIX + "/Certificate/api/certificate/list": ("certificates", "GET"),
    PREFIX + "/Device/api/mobile/list": ("devices", "GET"),
    PREFIX + "/Release/api/version/check": ("versioncheck", "GET"),
    PREFIX + "/Release/api/version/download": ("download", "POST"),
    relatorio.PATH: ("webinfo", "POST"),
}
PATHS = {name: path for path, (name, _method) in ROUTES.items()}

MSG_NOT_ASSOCIATED = ("Este computador não está associado a nenhuma conta. "
                      "Associe-o lendo o QR Code com o aplicativo no celular.")
MSG_NOT_FOUND = "Recurso não encontrado."
MSG_FAULT = "Erro interno do servidor. Tente novamente mais tarde."


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query          # dict name -> list of values
        self.headers = headers      # email.message.Message (case-insensitive)
        self.body = body            # bytes


class Response:
    def __init__(self, http_status, body, content_type="application/json; charset=utf-8", headers=None):
        self.http_status = http_status
        self.body = body
        self.content_type = content_type
        self.headers = headers or []


class Refusal(Exception):
    """An answer with an error status and its message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def http_status_of(status):
    if status == 204:
        return 200
    return status if 200 <= status <= 599 else 500


def answer(status, message=None, content=None):
    return Response(http_status_of(status), json_cliente.envelope(status, message, content))


def ok(content):
    return answer(200, content=content)


# ---- reading requests --------------------------------------------------------------------------

def json_body(req):
    if not req.body:
        raise Refusal(400, "Corpo da requisição vazio: esperado um objeto JSON.")
    try:
        doc = json.loads(req.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise Refusal(400, "Corpo da requisição não é um JSON válido.") from None
    if not isinstance(doc, dict):
        raise Refusal(400, "Corpo da requisição deve ser um objeto JSON.")
    return doc


def text_member(doc, name, empty_ok=False, where=""):
    if name not in doc:
        raise Refusal(400, "Campo obrigatório ausente: '%s'%s." % (name, where))
    value = doc[name]
    if not isinstance(value, str):
        raise Refusal(400, "Campo '%s'%s deve ser um texto." % (name, where))
    if not value and not empty_ok:
        raise Refusal(400, "Campo '%s'%s está vazio." % (name, where))
    return value


def dna_value(value, where="Campo 'dna'"):
    if not modelo.DNA_RE.fullmatch(value):
        raise Refusal(400, "%s inválido: esperados 64 caracteres hexadecimais maiúsculos." % where)
    return value


def serial_value(value, where):
    """A certificate's serial as the clients write it (see pki.serial_text_ok); any other
    form is refused, not matched loosely."""
    if not pki.serial_text_ok(value):
        raise Refusal(400, "%s inválido: esperado o número de série em hexadecimal maiúsculo, dois dígitos "
                           "por byte, sem byte 00 à esquerda." % where)
    return value


def query_value(req, name):
    values = req.query.get(name)
    if not values or not values[0]:
        raise Refusal(400, "Parâmetro obrigatório ausente na URL: '%s'." % name)
    return values[0]


def desktop_token(estado, req):
    # The token exactly as sent: a value padded with anything is no token of ours.
    value = req.headers.get("Auth")
    if not value:
        raise Refusal(401, "Cabeçalho 'Auth' ausente: é necessário o token de autenticação.")
    with estado.lock:
        record = estado.desktop_token(value)
    if record is None:
        raise Refusal(401, "Token de autenticação inválido ou expirado.")
    return record


def same_computer(record, dna):
    if record["dna"] != dna:
        raise Refusal(403, "O token de autenticação não pertence a este computador.")


def associated_account(estado, dna):
    account = estado.account_of_dna(dna)
    if account is None:
        raise Refusal(404, MSG_NOT_ASSOCIATED)
    return account


# ---- endpoints ---------------------------------------------------------------------------------

def desktopauth(estado, req):
    doc = json_body(req)
    dna = dna_value(text_member(doc, "dna"))
    with estado.lock:
        target = estado.settings.get("auto_associate_account")
        if target and estado.account_of_dna(dna) is None and target in estado.accounts:
            estado.associate(target, {"dna": dna, "hostname": "", "user": ""})
    return ok(estado.issue_desktop_token(dna))


def devicecode(estado, req):
    doc = json_body(req)
    application = text_member(doc, "applicationName", empty_ok=True)
    dna = dna_value(text_member(doc, "dna"))
    serial = serial_value(text_member(doc, "serialNumber"), "Campo 'serialNumber'")
    with estado.lock:
        account = associated_account(estado, dna)
        record = estado.certificate(serial)
        if record is None or record["account"] != account["id"]:
            raise Refusal(404, "Certificado não encontrado nesta conta.")
        auth = estado.open_authorization(dna, record, application)
    return ok({"code": auth["code"], "expiresIn": modelo.iso_utc(auth["expires"]),
               "pollingInterval": auth["pollingInterval"]})


def token(estado, req):
    doc = json_body(req)
    code = text_member(doc, "code")
    auth = estado.poll_authorization(code)
    if auth is None:
        raise Refusal(404, "Código de autorização não encontrado.")
    content = {"status": auth["status"]}
    if auth["status"] == modelo.AUTH_APPROVED:
        remaining = max(0, int(auth["accessExpires"] - time.time()))
        content["accessToken"] = auth["accessToken"]
        content["expiresIn"] = modelo.iso_utc(auth["accessExpires"])
        content["expiresInSeconds"] = remaining
    return ok(content)


def signature(estado, req):
    # "Bearer", one space, the token exactly as issued; nothing trimmed.
    value = req.headers.get("Authorization", "")
    scheme, _, access = value.partition(" ")
    if scheme.lower() != "bearer" or not access:
        raise Refusal(401, "Cabeçalho 'Authorization' ausente ou sem o esquema Bearer.")
    with estado.lock:
        grant = estado.access_token(access)
    if grant is None:
        raise Refusal(401, "Token de acesso inválido ou expirado. Solicite uma nova autorização.")
    doc = json_body(req)
    alias = serial_value(text_member(doc, "certificate_alias"), "Campo 'certificate_alias'")
    if "hashes" not in doc:
        raise Refusal(400, "Campo obrigatório ausente: 'hashes'.")
    items = doc["hashes"]
    if not isinstance(items, list) or not items:
        raise Refusal(400, "Campo 'hashes' deve ser uma lista com ao menos um item.")
    with estado.lock:
        record = estado.certificate(alias)
        if record is None:
            raise Refusal(404, "Certificado não encontrado.")
        if record["serial"] != grant["serial"]:
            raise Refusal(403, "O token de acesso não autoriza o uso deste certificado.")
        if not record["enabled"]:
            raise Refusal(403, "O certificado está desabilitado e não pode ser usado.")
        n, d = estado.rsa_numbers(record)
    size = (n.bit_length() + 7) // 8
    signatures = []
    for index, item in enumerate(items):
        where = " do item %d" % index
        if not isinstance(item, dict):
            raise Refusal(400, "Item %d de 'hashes' deve ser um objeto." % index)
        item_id = text_member(item, "id", where=where)
        if json_cliente.unsafe_char(item_id) is not None:
            raise Refusal(400, "Campo 'id'%s contém caracteres inválidos." % where)
        text_member(item, "alias", empty_ok=True, where=where)
        encoded = text_member(item, "hash", where=where)
        try:
            block = base64.b64decode(encoded, validate=True)
        except (binascii.Error, ValueError):
            raise Refusal(400, "Campo 'hash'%s não é Base64 válido." % where) from None
        if len(block) != size:
            raise Refusal(400, "O bloco%s tem %d bytes, mas a chave tem %d bytes." % (where, len(block), size))
        try:
            result = pki.raw_private_operation(n, d, block)
        except ValueError:
            raise Refusal(400, "O bloco%s não é menor que o módulo da chave." % where) from None
        signatures.append({"id": item_id, "raw_signature": base64.b64encode(result).decode("ascii")})
    return ok({"signatures": signatures})


def certificates(estado, req):
    grant = desktop_token(estado, req)
    dna = dna_value(query_value(req, "dna"), "Parâmetro 'dna'")
    same_computer(grant, dna)
    with estado.lock:
        account = associated_account(estado, dna)
        owned = sorted(estado.certificates_of(account["id"]), key=lambda c: c["serial"])
        if not owned:
            raise Refusal(404, "Nenhum certificado disponível para esta conta.")
        chain = [{"content": estado.hierarchy.root_b64, "certificateAuthorityId": 1},
                 {"content": estado.hierarchy.inter_b64, "certificateAuthorityId": 2}]
        users = [{"content": c["der"], "certificateAuthorityId": 3} for c in owned]
    return ok(chain + users)


def devices(estado, req):
    grant = desktop_token(estado, req)
    dna = dna_value(query_value(req, "dna"), "Parâmetro 'dna'")
    same_computer(grant, dna)
    with estado.lock:
        account = associated_account(estado, dna)
        listed = [dict(d) for d in account["devices"]]
    if not listed:
        raise Refusal(404, "Nenhum dispositivo associado a esta conta.")
    return ok(listed)


def versioncheck(estado, req):
    desktop_token(estado, req)
    installed = query_value(req, "version")
    with estado.lock:
        offer = dict(estado.offer) if estado.offer else None
    if offer is None or offer["version"] == installed:
        return answer(204, "Nenhuma atualização disponível: a versão instalada é a mais recente.")
    return ok({"version": offer["version"], "hash": offer["hash"], "size": offer["size"]})


def download(estado, req):
    grant = desktop_token(estado, req)
    query_value(req, "version")
    doc = json_body(req)
    if "skip" not in doc:
        raise Refusal(400, "Campo obrigatório ausente: 'skip'.")
    skip = doc["skip"]
    # A JSON number without quotes: the clients never send it as a text.
    if not isinstance(skip, int) or isinstance(skip, bool) or skip < 0:
        raise Refusal(400, "Campo 'skip' deve ser um número inteiro não negativo, sem aspas.")
    wanted = text_member(doc, "hash")
    dna = dna_value(text_member(doc, "dna"))
    same_computer(grant, dna)
    with estado.lock:
        offer = dict(estado.offer) if estado.offer else None
        if offer is None:
            raise Refusal(404, "Nenhuma versão disponível para download.")
        if wanted != offer["hash"]:
            raise Refusal(404, "O hash informado não corresponde à versão disponível.")
        if skip > offer["size"]:
            raise Refusal(416, "O valor de 'skip' é maior que o tamanho do instalador.")
        data = estado.installer_bytes()
    return Response(200, data[skip:], "application/octet-stream",
                    [("X-Installer-Size", str(offer["size"]))])


def webinfo(estado, req):
    """The installation report: not an envelope, {"result":"true"} or {"result":"FALSE"}."""
    result, _report = estado.relatorios.receive(req.body)
    return Response(200, json_cliente.encode(result))


HANDLERS = {
    "desktopauth": desktopauth,
    "devicecode": devicecode,
    "token": token,
    "signature": signature,
    "certificates": certificates,
    "devices": devices,
    "versioncheck": versioncheck,
    "download": download,
    "webinfo": webinfo,
}


def handle(estado, name, method, req):
    """The answer of a contract endpoint (faults excepted, see the server)."""
    expected = [m for path, (n, m) in ROUTES.items() if n == name][0]
    if method != expected:
        return Response(405, json_cliente.envelope(405, "Método %s não permitido: use %s." % (method, expected)),
                        headers=[("Allow", expected)])
    try:
        return HANDLERS[name](estado, req)
    except Refusal as refusal:
        return answer(refusal.status, refusal.message)


def fault_answer(fault):
    if fault["kind"] == "status":
        return answer(fault["status"], fault["message"])
    if fault["kind"] == "body":
        return Response(200, fault["text"].encode("utf-8"), "application/json")
    # not_json: what a proxy in front of the service shows when the service is down.
    page = (b"<html><head><title>502 Bad Gateway</title></head>"
            b"<body><h1>502 Bad Gateway</h1></body></html>")
    return Response(502, page, "text/html")
