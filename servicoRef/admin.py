#!/usr/bin/env python3
"""Admin calls of the reference service, as functions and as a command line.

    python3 servicoRef/admin.py --state DIR state
    python3 servicoRef/admin.py --state DIR account "Maria Souza" [--id ID]
    python3 servicoRef/admin.py --state DIR associate ACCOUNT IDENTITY   (the QR text, or @file)
    python3 servicoRef/admin.py --state DIR device ACCOUNT IMEI NAME [--nickname N]
    python3 servicoRef/admin.py --state DIR certificate ACCOUNT [--cn CN] [--bits 2048] [--serial HEX] [--disabled]
    python3 servicoRef/admin.py --state DIR authorizations
    python3 servicoRef/admin.py --state DIR decide CODE approve|reject|expire|pending|disabled [--after-polls N]
    python3 servicoRef/admin.py --state DIR next OUTCOME [--after-polls N] [--count N]
    python3 servicoRef/admin.py --state DIR settings KEY=VALUE ...
    python3 servicoRef/admin.py --state DIR version VERSION FILE       (VERSION "-" withdraws the offer)
    python3 servicoRef/admin.py --state DIR fault ENDPOINT status|not_json|delay|cut [--status N] [--ms N] [--bytes N] [--times N]
    python3 servicoRef/admin.py --state DIR clear-faults [ENDPOINT]
    python3 servicoRef/admin.py --state DIR requests [ENDPOINT]

The functions need only the state folder: state.json gives the port, CA and admin token.
"""

import argparse
import base64
import http.client
import json
import os
import socket
import ssl
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from referencia.arquivos import default_state_dir  # noqa: E402

EDITION_HOST = "mirex.orbelnet.example"
# ORBEL_ADMIN_TIMEOUT (seconds) lengthens it where the service runs on a slow, emulated CPU.
DEFAULT_TIMEOUT_S = float(os.environ.get("ORBEL_ADMIN_TIMEOUT") or 15)


def read_state(state_dir):
    with open(os.path.join(state_dir, "state.json"), encoding="utf-8") as fh:
        return json.load(fh)


class LoopbackHTTPSConnection(http.client.HTTPSConnection):
    """Connects to 127.0.0.1:port but speaks to `host_name` (TLS name and Host header), as
    the clients do when their edition host is pointed at the loopback service."""

    def __init__(self, port, host_name, ca_file, timeout=DEFAULT_TIMEOUT_S):
        context = ssl.create_default_context(cafile=ca_file)
        super().__init__(host_name, port, context=context, timeout=timeout)

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def exchange(port, ca_file, method, path, body=None, headers=None, host_name=EDITION_HOST,
             timeout=DEFAULT_TIMEOUT_S):
    """One HTTPS exchange with the service; body may be bytes, text or a JSON value."""
    if body is not None and not isinstance(body, (bytes, str)):
        body = json.dumps(body, separators=(",", ":"))
    if isinstance(body, str):
        body = body.encode("utf-8")
    conn = LoopbackHTTPSConnection(port, host_name, ca_file, timeout)
    try:
        conn.request(method, path, body=body, headers=dict(headers or {}))
        resp = conn.getresponse()
        return Answer(resp.status, resp.getheaders(), resp.read())
    finally:
        conn.close()


class AdminCallError(RuntimeError):
    def __init__(self, status, text):
        super().__init__("%d: %s" % (status, text))
        self.status = status
        self.text = text


class AdminClient:
    def __init__(self, state_dir=None, port=None, token=None, ca_file=None, timeout=DEFAULT_TIMEOUT_S):
        if state_dir is not None:
            state = read_state(state_dir)
            port = port or state["port"]
            token = token or state["admin_token"]
            ca_file = ca_file or state["ca_file"]
        self.port, self.token, self.ca_file, self.timeout = port, token, ca_file, timeout

    def call(self, method, path, body=None, query=None):
        url = "/admin/" + path.lstrip("/")
        if query:
            url += "?" + urllib.parse.urlencode(query)
        answer = exchange(self.port, self.ca_file, method, url, body,
                          {"X-Admin-Token": self.token, "Content-Type": "application/json"},
                          host_name="localhost", timeout=self.timeout)
        value = answer.json() if answer.body else None
        if answer.status >= 400:
            raise AdminCallError(answer.status, (value or {}).get("error", ""))
        return value

    # accounts and what they hold
    def state(self):
        return self.call("GET", "state")

    def create_account(self, name, account_id=None):
        body = {"name": name}
        if account_id is not None:
            body["id"] = account_id
        return self.call("POST", "accounts", body)

    def associate(self, account_id, identity):
        """identity: the identity document {"dna","hostname","user"}, or its JSON text."""
        if isinstance(identity, str):
            identity = json.loads(identity)
        return self.call("POST", "accounts/%s/associate" % account_id, identity)

    def dissociate(self, account_id, dna):
        return self.call("POST", "accounts/%s/dissociate" % account_id, {"dna": dna})

    def add_device(self, account_id, imei, name, nickname=None, association_date=None):
        body = {"imei": imei, "name": name}
        if nickname is not None:
            body["nickname"] = nickname
        if association_date is not None:
            body["associationDate"] = association_date
        return self.call("POST", "accounts/%s/devices" % account_id, body)

    def remove_devices(self, account_id):
        return self.call("DELETE", "accounts/%s/devices" % account_id)

    def add_certificate(self, account_id, subject_cn=None, bits=2048, days=365, enabled=True, serial=None):
        """serial: the serial in the clients' text form (e.g. one with its high bit set); random
        when not given."""
        body = {"bits": bits, "days": days, "enabled": enabled}
        if subject_cn is not None:
            body["subjectCN"] = subject_cn
        if serial is not None:
            body["serial"] = serial
        return self.call("POST", "accounts/%s/certificates" % account_id, body)

    def certificate(self, serial):
        return self.call("GET", "certificates/%s" % serial)

    def set_certificate(self, serial, **changes):
        return self.call("POST", "certificates/%s" % serial, changes)

    def remove_certificate(self, serial):
        return self.call("DELETE", "certificates/%s" % serial)

    # authorization requests
    def authorizations(self):
        return self.call("GET", "authorizations")

    def authorization(self, code):
        return self.call("GET", "authorizations/%s" % code)

    def decide(self, code, outcome, after_polls=0):
        return self.call("POST", "authorizations/%s" % code, {"outcome": outcome, "after_polls": after_polls})

    def queue_outcome(self, outcome, after_polls=0, count=1):
        return self.call("POST", "outcomes", {"outcome": outcome, "after_polls": after_polls, "count": count})

    def clear_outcomes(self):
        return self.call("DELETE", "outcomes")

    def settings(self, **changes):
        if not changes:
            return self.call("GET", "settings")
        return self.call("POST", "settings", changes)

    def expire_tokens(self, kind="all"):
        return self.call("POST", "tokens/expire", {"kind": kind})

    # release on offer
    def set_version(self, version, installer=None, size=None, announce=None):
        body = {"version": version}
        if installer is not None:
            body["installer_base64"] = base64.b64encode(installer).decode("ascii")
        elif size is not None:
            body["installer_size"] = size
        if announce is not None:
            body["announce"] = announce
        return self.call("POST", "version", body)["offer"]

    def withdraw_version(self):
        return self.call("POST", "version", {"version": None})

    # faults and recorded requests
    def add_fault(self, endpoint, kind, times=None, **params):
        body = dict(params, endpoint=endpoint, kind=kind)
        if times is not None:
            body["times"] = times
        return self.call("POST", "faults", body)

    def clear_faults(self, endpoint=None):
        return self.call("DELETE", "faults", query={"endpoint": endpoint} if endpoint else None)

    def requests(self, endpoint=None):
        return self.call("GET", "requests", query={"endpoint": endpoint} if endpoint else None)

    def clear_requests(self):
        return self.call("DELETE", "requests")

    # traffic counters: connections accepted and requests per path
    def counters(self):
        return self.call("GET", "counters")

    def reset_counters(self):
        return self.call("DELETE", "counters")

    # installation reports received at /request.php
    def reports(self):
        return self.call("GET", "reports")

    def clear_reports(self):
        return self.call("DELETE", "reports")

    def report_key(self, key=None, iv=None):
        body = {k: v for k, v in (("key", key), ("iv", iv)) if v is not None}
        return self.call("POST", "reports/key", body)


def _value(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def main(argv=None):
    parser = argparse.ArgumentParser(description="Admin calls of the Orbel Mirex reference service")
    parser.add_argument("--state", default=default_state_dir())
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("state")
    p = sub.add_parser("account")
    p.add_argument("name")
    p.add_argument("--id")
    p = sub.add_parser("associate")
    p.add_argument("account")
    p.add_argument("identity", help="the identity text of the QR code, or @file")
    p = sub.add_parser("device")
    p.add_argument("account")
    p.add_argument("imei")
    p.add_argument("name")
    p.add_argument("--nickname")
    p = sub.add_parser("certificate")
    p.add_argument("account")
    p.add_argument("--cn")
    p.add_argument("--bits", type=int, default=2048)
    p.add_argument("--days", type=int, default=365)
    p.add_argument("--serial", help="upper-case hexadecimal, no leading 00 byte (default: random)")
    p.add_argument("--disabled", action="store_true")
    sub.add_parser("authorizations")
    p = sub.add_parser("decide")
    p.add_argument("code")
    p.add_argument("outcome")
    p.add_argument("--after-polls", type=int, default=0)
    p = sub.add_parser("next")
    p.add_argument("outcome")
    p.add_argument("--after-polls", type=int, default=0)
    p.add_argument("--count", type=int, default=1)
    p = sub.add_parser("settings")
    p.add_argument("pairs", nargs="*", help="KEY=VALUE, VALUE read as JSON when it is JSON")
    p = sub.add_parser("version")
    p.add_argument("version")
    p.add_argument("file", nargs="?")
    p = sub.add_parser("fault")
    p.add_argument("endpoint")
    p.add_argument("kind")
    p.add_argument("--status", type=int)
    p.add_argument("--ms", type=int)
    p.add_argument("--bytes", type=int)
    p.add_argument("--times", type=int)
    p = sub.add_parser("clear-faults")
    p.add_argument("endpoint", nargs="?")
    p = sub.add_parser("requests")
    p.add_argument("endpoint", nargs="?")
    sub.add_parser("reports")
    args = parser.parse_args(argv)

    admin = AdminClient(args.state)
    c = args.command
    try:
        if c == "state":
            result = admin.state()
        elif c == "account":
            result = admin.create_account(args.name, args.id)
        elif c == "associate":
            identity = args.identity
            if identity.startswith("@"):
                with open(identity[1:], encoding="utf-8") as fh:
                    identity = fh.read()
            result = admin.associate(args.account, identity.strip())
        elif c == "device":
            result = admin.add_device(args.account, args.imei, args.name, args.nickname)
        elif c == "certificate":
            result = admin.add_certificate(args.account, args.cn, args.bits, args.days, not args.disabled,
                                           args.serial)
        elif c == "authorizations":
            result = admin.authorizations()
        elif c == "decide":
            result = admin.decide(args.code, args.outcome, args.after_polls)
        elif c == "next":
            result = admin.queue_outcome(args.outcome, args.after_polls, args.count)
        elif c == "settings":
            changes = dict((k, _value(v)) for k, _, v in (p.partition("=") for p in args.pairs))
            result = admin.settings(**changes)
        elif c == "version":
            if args.version == "-":
                result = admin.withdraw_version()
            else:
                with open(args.file, "rb") as fh:
                    result = admin.set_version(args.version, fh.read())
        elif c == "fault":
            params = {k: v for k, v in (("status", args.status), ("ms", args.ms), ("bytes", args.bytes))
                      if v is not None}
            result = admin.add_fault(args.endpoint, args.kind, args.times, **params)
        elif c == "clear-faults":
            result = admin.clear_faults(args.endpoint)
        elif c == "reports":
            result = admin.reports()
        else:
            result = admin.requests(args.endpoint)
    except AdminCallError as exc:
        print("erro %d: %s" % (exc.status, exc.text), file=sys.stderr)
        return 1
    print(json.dumps(result, ensure_ascii=False, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
