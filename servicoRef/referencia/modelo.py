"""What the reference service knows: accounts with their computers, devices and certificates,
the tokens it issued, the authorization requests, the release on offer, and the test
controls (faults, recorded requests).

Accounts, certificates, tokens, settings and the release on offer are kept in
<state>/data.json (mode 0600: it holds live tokens) and survive a restart; authorization
requests, faults and recorded requests live in memory only. Every access goes through `lock`.
"""

import base64
import collections
import hashlib
import json
import os
import re
import secrets
import threading
import time

from . import arquivos, falhas, json_cliente, pki, relatorio

# The machine digest exactly as the clients write it; matched whole (fullmatch), so nothing
# may follow it, not even a line feed.
DNA_RE = re.compile(r"[0-9A-F]{64}")
ID_RE = re.compile(r"^[A-Za-z0-9_-]{1,40}$")

# Values of "status" inside the content of a token poll.
AUTH_PENDING = 0
AUTH_EXPIRED = 1
AUTH_REJECTED = 2
AUTH_APPROVED = 3
AUTH_DISABLED = 4

OUTCOMES = {
    "pending": AUTH_PENDING,
    "expire": AUTH_EXPIRED,
    "reject": AUTH_REJECTED,
    "approve": AUTH_APPROVED,
    "disabled": AUTH_DISABLED,
}

# Names of the contract's endpoints, used by the faults and the recorded requests.
ENDPOINTS = ("desktopauth", "devicecode", "token", "signature",
             "certificates", "devices", "versioncheck", "download", "webinfo")
FAULT_KINDS = ("status", "not_json", "delay", "cut", "body") + falhas.KINDS
MAX_DELAY_MS = 120000
RECORDED_PER_ENDPOINT = 50

DEFAULT_SETTINGS = {
    "polling_interval": 5,          # seconds between two polls, sent as "pollingInterval"
    "device_code_seconds": 300,     # lifetime of a device code
    "access_token_seconds": 3600,   # lifetime of a signing access token ("expiresInSeconds")
    "desktop_token_seconds": 3600,  # lifetime of a desktop token
    "default_outcome": "pending",   # outcome of a new authorization when none is queued
    "auto_associate_account": None,  # account that receives every unknown dna at desktopauth
}


class AdminError(ValueError):
    """A refused admin call: HTTP status and text."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


def now():
    return time.time()


def iso_utc(epoch):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def new_token():
    return secrets.token_hex(32).upper()


def client_text(value, name, required=True, empty_ok=False):
    """A text the service may later send to the clients (see json_cliente)."""
    if value is None and not required:
        return None
    if not isinstance(value, str):
        raise AdminError(400, "'%s' must be a text" % name)
    if not value and not empty_ok:
        raise AdminError(400, "'%s' must not be empty" % name)
    bad = json_cliente.unsafe_char(value)
    if bad is not None:
        raise AdminError(400, "'%s' holds the character %r, which the clients cannot read" % (name, bad))
    return value


class Estado:
    def __init__(self, folder, hierarchy):
        self.folder = folder
        self.hierarchy = hierarchy
        self.data_file = os.path.join(folder, "data.json")
        self.installer_file = os.path.join(folder, "instalador.bin")
        self.lock = threading.RLock()
        self.accounts = {}
        self.certificates = {}
        self.desktop_tokens = {}
        self.access_tokens = {}
        self.settings = dict(DEFAULT_SETTINGS)
        self.offer = None
        self.authorizations = collections.OrderedDict()
        self.outcome_queue = collections.deque()
        self.faults = {name: [] for name in ENDPOINTS}
        self.wrong_certificate = None  # falhas.WrongCertificate of the HTTPS server, set by it
        self.recorded = {name: collections.deque(maxlen=RECORDED_PER_ENDPOINT)
                         for name in ENDPOINTS + ("other",)}
        self._rsa_numbers = {}
        self._issuing = set()  # serials whose certificate is being made
        self.relatorios = relatorio.Relatorios(self.lock)  # installation reports received
        self._load()

    # ---- persistence -------------------------------------------------------------------

    def _load(self):
        raw = arquivos.read_private(self.data_file)
        if raw is None:
            return
        data = json.loads(raw.decode("utf-8"))
        self.accounts = data.get("accounts", {})
        self.certificates = data.get("certificates", {})
        self.desktop_tokens = data.get("desktopTokens", {})
        self.access_tokens = data.get("accessTokens", {})
        self.settings.update(data.get("settings", {}))
        self.offer = data.get("offer")
        if self.offer and not os.path.exists(self.installer_file):
            self.offer = None

    def save(self):
        with self.lock:
            data = {
                "accounts": self.accounts,
                "certificates": self.certificates,
                "desktopTokens": self.desktop_tokens,
                "accessTokens": self.access_tokens,
                "settings": self.settings,
                "offer": self.offer,
            }
            text = json.dumps(data, ensure_ascii=False, indent=1)
            arquivos.write_private(self.data_file, text.encode("utf-8"))

    # ---- accounts, computers, devices, certificates -----------------------------------------

    def account_of_dna(self, dna):
        dna = dna.upper()
        for account in self.accounts.values():
            if dna in account["computers"]:
                return account
        return None

    def create_account(self, name, account_id=None):
        name = client_text(name, "name")
        with self.lock:
            if account_id is None:
                account_id = "conta-" + secrets.token_hex(4)
            if not isinstance(account_id, str) or not ID_RE.match(account_id):
                raise AdminError(400, "'id' must be 1 to 40 letters, digits, '-' or '_'")
            if account_id in self.accounts:
                raise AdminError(409, "account %s exists" % account_id)
            self.accounts[account_id] = {"id": account_id, "name": name, "computers": {}, "devices": []}
            self.save()
            return self.accounts[account_id]

    def account(self, account_id):
        account = self.accounts.get(account_id)
        if account is None:
            raise AdminError(404, "no account %s" % account_id)
        return account

    def associate(self, account_id, identity):
        """What the phone does after reading the QR code: the identity document
        {"dna", "hostname", "user"} joins the account. A computer belongs to one account;
        associating it again moves it."""
        if not isinstance(identity, dict):
            raise AdminError(400, "the identity must be an object {dna, hostname, user}")
        dna = identity.get("dna")
        if not isinstance(dna, str) or not DNA_RE.fullmatch(dna):
            raise AdminError(400, "'dna' must be 64 upper-case hexadecimal characters")
        hostname = identity.get("hostname", "")
        user = identity.get("user", "")
        if not isinstance(hostname, str) or not isinstance(user, str):
            raise AdminError(400, "'hostname' and 'user' must be texts")
        with self.lock:
            account = self.account(account_id)
            dna = dna.upper()
            previous = self.account_of_dna(dna)
            if previous is not None and previous is not account:
                del previous["computers"][dna]
            account["computers"][dna] = {"hostname": hostname, "user": user, "associatedAt": iso_utc(now())}
            self.save()
            return {"account": account_id, "dna": dna,
                    "previousAccount": previous["id"] if previous is not None and previous is not account else None}

    def dissociate(self, account_id, dna):
        with self.lock:
            account = self.account(account_id)
            if not isinstance(dna, str) or dna.upper() not in account["computers"]:
                raise AdminError(404, "computer not associated with %s" % account_id)
            del account["computers"][dna.upper()]
            self.save()

    def add_device(self, account_id, params):
        if not isinstance(params, dict):
            raise AdminError(400, "the device must be an object")
        device = {
            "imei": client_text(params.get("imei"), "imei"),
            "name": client_text(params.get("name"), "name"),
        }
        nickname = client_text(params.get("nickname"), "nickname", required=False)
        if nickname is not None:
            device["nickname"] = nickname
        date = params.get("associationDate")
        if date is None:
            date = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())
        elif not isinstance(date, str) or not re.match(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$", date):
            raise AdminError(400, "'associationDate' must be written yyyy-mm-dd hh:mm:ss")
        device["associationDate"] = date
        with self.lock:
            account = self.account(account_id)
            account["devices"].append(device)
            self.save()
            return device

    def remove_devices(self, account_id):
        with self.lock:
            self.account(account_id)["devices"] = []
            self.save()

    def add_certificate(self, account_id, params):
        if not isinstance(params, dict):
            raise AdminError(400, "the certificate must be an object")
        with self.lock:
            account = self.account(account_id)
        subject_cn = client_text(params.get("subjectCN", account["name"].upper()), "subjectCN")
        bits = params.get("bits", 2048)
        days = params.get("days", 365)
        if bits not in pki.KEY_SIZES:
            raise AdminError(400, "'bits' must be one of %s" % (pki.KEY_SIZES,))
        if not isinstance(days, int) or isinstance(days, bool) or not 1 <= days <= 3650:
            raise AdminError(400, "'days' must be an integer from 1 to 3650")
        enabled = params.get("enabled", True)
        if not isinstance(enabled, bool):
            raise AdminError(400, "'enabled' must be true or false")
        serial = params.get("serial")
        if serial is not None and not (pki.serial_text_ok(serial)
                                       and pki.serial_der_octets(serial) <= pki.MAX_SERIAL_DER_OCTETS):
            raise AdminError(400, "'serial' must be the serial as the clients write it: upper-case hexadecimal, "
                                  "two digits per byte, no leading 00 byte, at most %d octets in DER"
                             % pki.MAX_SERIAL_DER_OCTETS)
        with self.lock:
            if serial is None:
                serial = pki.random_serial_hex()
                while serial in self.certificates or serial in self._issuing:
                    serial = pki.random_serial_hex()
            elif serial in self.certificates or serial in self._issuing:
                raise AdminError(409, "certificate %s exists" % serial)
            self._issuing.add(serial)
        try:
            # Key generation runs outside the lock: it takes a moment.
            _, key, cert = self.hierarchy.issue_user(subject_cn, bits, days, serial=serial)
            der = pki.der_base64(cert)
        except BaseException:
            with self.lock:
                self._issuing.discard(serial)
            raise
        record = {
            "serial": serial,
            "account": account_id,
            "subjectCN": subject_cn,
            "bits": bits,
            "enabled": enabled,
            "keyFile": os.path.relpath(key, self.folder),
            "certFile": os.path.relpath(cert, self.folder),
            "der": der,
        }
        with self.lock:
            self._issuing.discard(serial)
            self.account(account_id)
            self.certificates[serial] = record
            self.save()
            return dict(record)

    def certificate(self, serial):
        """The certificate whose serial is `serial` in the clients' text form exactly; None for
        any other text (another letter case, leading zeros, a sign byte)."""
        if not pki.serial_text_ok(serial):
            return None
        return self.certificates.get(serial)

    def admin_certificate(self, serial):
        """For the admin calls: the serial in hexadecimal of any letter case or with leading zeros."""
        try:
            return self.certificate(pki.canonical_serial(serial))
        except ValueError:
            return None

    def set_certificate(self, serial, params):
        with self.lock:
            record = self.admin_certificate(serial)
            if record is None:
                raise AdminError(404, "no certificate %s" % serial)
            if "enabled" in params:
                if not isinstance(params["enabled"], bool):
                    raise AdminError(400, "'enabled' must be true or false")
                record["enabled"] = params["enabled"]
            if "account" in params:
                self.account(params["account"])
                record["account"] = params["account"]
            self.save()
            return dict(record)

    def remove_certificate(self, serial):
        with self.lock:
            record = self.admin_certificate(serial)
            if record is None:
                raise AdminError(404, "no certificate %s" % serial)
            del self.certificates[record["serial"]]
            self.save()

    def certificates_of(self, account_id):
        return [c for c in self.certificates.values() if c["account"] == account_id]

    def rsa_numbers(self, record):
        numbers = self._rsa_numbers.get(record["serial"])
        if numbers is None:
            numbers = pki.rsa_private_numbers(os.path.join(self.folder, record["keyFile"]))
            self._rsa_numbers[record["serial"]] = numbers
        return numbers

    # ---- tokens ------------------------------------------------------------------------

    def _prune(self, table):
        limit = now()
        for key in [k for k, v in table.items() if v["expires"] <= limit]:
            del table[key]

    def issue_desktop_token(self, dna):
        with self.lock:
            self._prune(self.desktop_tokens)
            token = new_token()
            self.desktop_tokens[token] = {"dna": dna.upper(),
                                          "expires": now() + self.settings["desktop_token_seconds"]}
            self.save()
            return token

    def desktop_token(self, token):
        record = self.desktop_tokens.get(token)
        if record is None or record["expires"] <= now():
            return None
        return record

    def access_token(self, token):
        record = self.access_tokens.get(token)
        if record is None or record["expires"] <= now():
            return None
        return record

    def expire_tokens(self, kind):
        with self.lock:
            tables = {"desktop": [self.desktop_tokens], "access": [self.access_tokens],
                      "all": [self.desktop_tokens, self.access_tokens]}.get(kind)
            if tables is None:
                raise AdminError(400, "'kind' must be desktop, access or all")
            count = 0
            for table in tables:
                for record in table.values():
                    record["expires"] = 0
                    count += 1
                self._prune(table)
            self.save()
            return count

    # ---- authorization requests ---------------------------------------------------------

    def _outcome_of(self, params):
        if not isinstance(params, dict):
            raise AdminError(400, "the outcome must be an object")
        outcome = params.get("outcome")
        if outcome not in OUTCOMES:
            raise AdminError(400, "'outcome' must be one of %s" % ", ".join(OUTCOMES))
        after = params.get("after_polls", 0)
        if not isinstance(after, int) or isinstance(after, bool) or after < 0:
            raise AdminError(400, "'after_polls' must be an integer >= 0")
        return outcome, after

    def open_authorization(self, dna, record, application):
        with self.lock:
            if self.outcome_queue:
                outcome, after = self.outcome_queue.popleft()
            else:
                outcome, after = self.settings["default_outcome"], 0
            code = secrets.token_hex(16).upper()
            created = now()
            auth = {
                "code": code,
                "dna": dna.upper(),
                "serial": record["serial"],
                "applicationName": application,
                "createdAt": iso_utc(created),
                "expires": created + self.settings["device_code_seconds"],
                "pollingInterval": self.settings["polling_interval"],
                "outcome": outcome,
                "afterPolls": after,
                "polls": 0,
                "status": AUTH_PENDING,
                "accessToken": None,
            }
            self.authorizations[code] = auth
            while len(self.authorizations) > 500:
                self.authorizations.popitem(last=False)
            return dict(auth)

    def poll_authorization(self, code):
        """One poll of the token endpoint: the authorization after this poll, or None."""
        with self.lock:
            auth = self.authorizations.get(code)
            if auth is None:
                return None
            auth["polls"] += 1
            if auth["status"] == AUTH_PENDING:
                record = self.certificates.get(auth["serial"])
                if record is None or not record["enabled"]:
                    auth["status"] = AUTH_DISABLED
                elif auth["outcome"] != "pending" and auth["polls"] > auth["afterPolls"]:
                    auth["status"] = OUTCOMES[auth["outcome"]]
                elif now() >= auth["expires"]:
                    auth["status"] = AUTH_EXPIRED
                if auth["status"] == AUTH_APPROVED:
                    token = new_token()
                    lifetime = self.settings["access_token_seconds"]
                    self.access_tokens[token] = {"serial": auth["serial"], "dna": auth["dna"],
                                                 "code": code, "expires": now() + lifetime}
                    auth["accessToken"] = token
                    auth["accessExpires"] = now() + lifetime
                    self.save()
            return dict(auth)

    def decide(self, code, params):
        outcome, after = self._outcome_of(params)
        with self.lock:
            auth = self.authorizations.get(code)
            if auth is None:
                raise AdminError(404, "no authorization %s" % code)
            if auth["status"] != AUTH_PENDING:
                raise AdminError(409, "authorization %s already answered with status %d" % (code, auth["status"]))
            auth["outcome"] = outcome
            auth["afterPolls"] = auth["polls"] + after
            return dict(auth)

    def queue_outcome(self, params):
        outcome, after = self._outcome_of(params)
        count = params.get("count", 1)
        if not isinstance(count, int) or isinstance(count, bool) or not 1 <= count <= 100:
            raise AdminError(400, "'count' must be an integer from 1 to 100")
        with self.lock:
            for _ in range(count):
                self.outcome_queue.append((outcome, after))
            return len(self.outcome_queue)

    def clear_outcome_queue(self):
        with self.lock:
            self.outcome_queue.clear()

    # ---- settings ------------------------------------------------------------------------

    def update_settings(self, params):
        if not isinstance(params, dict):
            raise AdminError(400, "the settings must be an object")
        with self.lock:
            for key, value in params.items():
                if key not in DEFAULT_SETTINGS:
                    raise AdminError(400, "unknown setting %s" % key)
                if key == "default_outcome":
                    if value not in OUTCOMES:
                        raise AdminError(400, "'default_outcome' must be one of %s" % ", ".join(OUTCOMES))
                elif key == "auto_associate_account":
                    if value is not None:
                        self.account(value)
                elif not isinstance(value, int) or isinstance(value, bool) or value < 0:
                    raise AdminError(400, "'%s' must be an integer >= 0" % key)
            self.settings.update(params)
            self.save()
            return dict(self.settings)

    # ---- release on offer ------------------------------------------------------------------

    def set_offer(self, version, installer, announced=None):
        """announced: {"hash"?, "size"?} shown by the version check (and expected by the
        download) instead of the installer's own, for clients that must notice a mismatch."""
        with self.lock:
            if version is None:
                self.offer = None
            else:
                version = client_text(version, "version")
                tmp = self.installer_file + ".tmp"
                with open(tmp, "wb") as fh:
                    fh.write(installer)
                os.replace(tmp, self.installer_file)
                digest = base64.b64encode(hashlib.md5(installer).digest()).decode("ascii")
                self.offer = {"version": version, "hash": digest, "size": len(installer)}
                for key, value in (announced or {}).items():
                    self.offer[key] = value
            self.save()
            return self.offer

    def installer_bytes(self):
        with open(self.installer_file, "rb") as fh:
            return fh.read()

    # ---- faults and recorded requests --------------------------------------------------------

    def add_fault(self, params):
        if not isinstance(params, dict):
            raise AdminError(400, "the fault must be an object")
        endpoint = params.get("endpoint")
        if params.get("kind") == "wrong_cert" and endpoint is None and self.wrong_certificate is not None:
            times = params.get("times", 1)
            if not isinstance(times, int) or isinstance(times, bool) or times < 1:
                raise AdminError(400, "'times' must be an integer >= 1")
            self.wrong_certificate.arm(times)
            return []
        if endpoint not in ENDPOINTS:
            raise AdminError(400, "'endpoint' must be one of %s" % ", ".join(ENDPOINTS))
        kind = params.get("kind")
        if kind not in FAULT_KINDS:
            raise AdminError(400, "'kind' must be one of %s" % ", ".join(FAULT_KINDS))
        fault = {"kind": kind, "times": params.get("times")}
        if fault["times"] is not None and (not isinstance(fault["times"], int) or fault["times"] < 1):
            raise AdminError(400, "'times' must be an integer >= 1 (or absent: until cleared)")
        if kind == "status":
            fault["status"] = params.get("status", 500)
            fault["message"] = client_text(params.get("message", "Erro interno do servidor. Tente novamente mais tarde."),
                                           "message")
            if not isinstance(fault["status"], int) or isinstance(fault["status"], bool):
                raise AdminError(400, "'status' must be an integer")
        elif kind == "delay":
            fault["ms"] = params.get("ms")
            if not isinstance(fault["ms"], int) or not 0 <= fault["ms"] <= MAX_DELAY_MS:
                raise AdminError(400, "'ms' must be an integer from 0 to %d" % MAX_DELAY_MS)
        elif kind == "body":
            # A whole answer of the test's choosing, e.g. a member of the wrong form.
            fault["text"] = params.get("text")
            if not isinstance(fault["text"], str) or not fault["text"]:
                raise AdminError(400, "'text' must be a non-empty text")
        elif kind == "cut":
            fault["bytes"] = params.get("bytes")
            if not isinstance(fault["bytes"], int) or fault["bytes"] < 0:
                raise AdminError(400, "'bytes' must be an integer >= 0")
        try:
            falhas.validate(params, fault)
        except falhas.FaultError as exc:
            raise AdminError(400, str(exc)) from None
        if kind == "wrong_cert":
            if self.wrong_certificate is None:
                raise AdminError(400, "this server has no TLS to switch")
            # One trigger: the request that closes its connection; "times" counts handshakes.
            fault["handshakes"], fault["times"] = fault["times"] or 1, 1
            self.wrong_certificate.prepare()
        with self.lock:
            self.faults[endpoint].append(fault)
            return list(self.faults[endpoint])

    def clear_faults(self, endpoint=None):
        with self.lock:
            for name in ENDPOINTS:
                if endpoint is None or endpoint == name:
                    self.faults[name] = []
        if endpoint is None and self.wrong_certificate is not None:
            self.wrong_certificate.disarm()

    def take_faults(self, endpoint):
        """The faults that apply to this request; each use counts against its 'times'."""
        with self.lock:
            active = []
            remaining = []
            for fault in self.faults[endpoint]:
                if falhas.passes_by(fault):
                    remaining.append(fault)
                    continue
                active.append(dict(fault))
                if fault["times"] is not None:
                    fault["times"] -= 1
                    if fault["times"] <= 0:
                        continue
                remaining.append(fault)
            self.faults[endpoint] = remaining
            return active

    def record(self, endpoint, entry):
        with self.lock:
            self.recorded[endpoint].append(entry)

    def recorded_requests(self, endpoint=None):
        with self.lock:
            if endpoint is None:
                return {name: list(items) for name, items in self.recorded.items()}
            if endpoint not in self.recorded:
                raise AdminError(400, "unknown endpoint %s" % endpoint)
            return list(self.recorded[endpoint])

    def clear_recorded(self):
        with self.lock:
            for items in self.recorded.values():
                items.clear()

    # ---- overview ------------------------------------------------------------------------

    def summary(self):
        with self.lock:
            return {
                "accounts": [dict(a, certificates=[c["serial"] for c in self.certificates_of(a["id"])])
                             for a in self.accounts.values()],
                "certificates": [{k: v for k, v in c.items() if k != "der"} for c in self.certificates.values()],
                "authorizations": [dict(a) for a in self.authorizations.values()],
                "outcomeQueue": [{"outcome": o, "after_polls": n} for o, n in self.outcome_queue],
                "settings": dict(self.settings),
                "offer": self.offer,
                "faults": {k: list(v) for k, v in self.faults.items() if v},
            }
