"""The installation report service: "/request.php".

The desktop program posts, in Base64 with line breaks, the outer record
{"reqType","reqValue","reqCheck","reqHomolog","reqDesenv"} enciphered with two-key Triple DES
in CBC mode (last block filled with zero bytes). "reqValue" is the upper-case hexadecimal of the
inner record's JSON text and "reqCheck" the upper-case hexadecimal MD5 of that text; the inner
record's "content" is again the upper-case hexadecimal of a JSON text.

The answer is {"result":"true"} when the body deciphers, the check matches and the records
parse, else {"result":"FALSE"}. Every report received is kept (in memory, the last 50) with its
members in the order they came, for the tests: admin `GET reports` / `DELETE reports`.
The key and the initialisation vector are the settings `report_key` (32 hexadecimal digits)
and `report_iv` (16).
"""

import base64
import binascii
import collections
import hashlib
import json
import re
import subprocess

PATH = "/request.php"
KEPT_REPORTS = 50
HEX_KEY_RE = re.compile(r"^[0-9A-Fa-f]{32}$")
HEX_IV_RE = re.compile(r"^[0-9A-Fa-f]{16}$")
# Development values; the report host of a real installation agrees on its own.
DEFAULT_KEY = "0123456789ABCDEFFEDCBA9876543210"
DEFAULT_IV = "1122334455667788"


class Rejected(ValueError):
    pass


def decipher(body, key_hex, iv_hex):
    """The plain bytes of the Base64 body, zero fill removed (openssl command, two-key
    Triple DES in CBC mode, no padding)."""
    try:
        cipher = base64.b64decode(b"".join(body.split()), validate=True)
    except (binascii.Error, ValueError):
        raise Rejected("the body is not Base64") from None
    if not cipher or len(cipher) % 8:
        raise Rejected("the body is not whole 8-byte blocks")
    run = subprocess.run(["openssl", "enc", "-d", "-des-ede-cbc", "-K", key_hex, "-iv", iv_hex, "-nopad"],
                         input=cipher, capture_output=True, timeout=30, check=False)
    if run.returncode != 0:
        raise Rejected("openssl: " + run.stderr.decode("utf-8", "replace").strip())
    return run.stdout.rstrip(b"\0")


def ordered_json(text, what):
    """A JSON object as a list of [name, value] pairs in the order received."""
    try:
        value = json.loads(text, object_pairs_hook=lambda pairs: [list(p) for p in pairs])
    except ValueError:
        raise Rejected("%s is not JSON" % what) from None
    return value


def from_hex(text, what):
    if not isinstance(text, str) or not re.fullmatch(r"(?:[0-9A-F]{2})*", text):
        raise Rejected("%s is not upper-case hexadecimal" % what)
    return bytes.fromhex(text)


def read_report(body, key_hex, iv_hex):
    """The report as kept for the tests; raises Rejected."""
    plain = decipher(body, key_hex, iv_hex)
    try:
        outer_text = plain.decode("ascii")
    except UnicodeDecodeError:
        raise Rejected("the outer record is not ASCII text") from None
    outer = ordered_json(outer_text, "the outer record")
    if not isinstance(outer, list) or not all(isinstance(p, list) and len(p) == 2 for p in outer):
        raise Rejected("the outer record is not an object")
    members = dict((k, v) for k, v in outer)
    inner_bytes = from_hex(members.get("reqValue"), "reqValue")
    check = hashlib.md5(inner_bytes).hexdigest().upper()
    if members.get("reqCheck") != check:
        raise Rejected("reqCheck is not the MD5 of reqValue")
    # 8-bit Windows text.
    inner = ordered_json(inner_bytes.decode("cp1252", "replace"), "the inner record")
    if not isinstance(inner, list):
        raise Rejected("the inner record is not an object")
    content_hex = dict((k, v) for k, v in inner).get("content")
    content = ordered_json(from_hex(content_hex, "content").decode("cp1252", "replace"), "content")
    return {"outer": outer, "inner": inner, "content": content, "body": body.decode("ascii", "replace")}


class Relatorios:
    """The reports received and the key they are deciphered with."""

    def __init__(self, lock):
        self.lock = lock
        self.key = DEFAULT_KEY
        self.iv = DEFAULT_IV
        self.reports = collections.deque(maxlen=KEPT_REPORTS)

    def configure(self, params):
        key = params.get("key", self.key)
        iv = params.get("iv", self.iv)
        if not isinstance(key, str) or not HEX_KEY_RE.match(key):
            raise ValueError("'key' must be 32 hexadecimal digits")
        if not isinstance(iv, str) or not HEX_IV_RE.match(iv):
            raise ValueError("'iv' must be 16 hexadecimal digits")
        with self.lock:
            self.key, self.iv = key.upper(), iv.upper()
            return {"key": self.key, "iv": self.iv}

    def receive(self, body):
        """(answer object, report kept or None)."""
        with self.lock:
            key, iv = self.key, self.iv
        try:
            report = read_report(body, key, iv)
        except Rejected as exc:
            with self.lock:
                self.reports.append({"rejected": str(exc), "body": body.decode("ascii", "replace")})
            return {"result": "FALSE"}, None
        with self.lock:
            self.reports.append(report)
        return {"result": "true"}, report

    def last_flat(self):
        """The last report as one flat object of texts, for clients that read only flat JSON:
        "count", "rejected" (the reason, "" when accepted), "bodyLines", "<record>Names" and
        "<record>Types" (members in order, comma-separated; "number" or "text"; the content's
        objects separated by "|"), and "outer.<name>", "inner.<name>", "content.<i>.<name>"."""
        with self.lock:
            if not self.reports:
                return None
            report, count = self.reports[-1], len(self.reports)
        flat = {"count": str(count), "rejected": report.get("rejected", ""),
                "bodyLines": str(len(report["body"].strip().split("\n")))}
        if "rejected" in report:
            return flat

        def kind(value):
            return "number" if isinstance(value, (int, float)) and not isinstance(value, bool) else "text"

        for record in ("outer", "inner"):
            pairs = report[record]
            flat[record + "Names"] = ",".join(name for name, _ in pairs)
            flat[record + "Types"] = ",".join(kind(value) for _, value in pairs)
            for name, value in pairs:
                flat["%s.%s" % (record, name)] = str(value)
        content = report["content"] if isinstance(report["content"], list) else []
        objects = [o for o in content if isinstance(o, list)]
        flat["contentNames"] = "|".join(",".join(name for name, _ in o) for o in objects)
        for index, pairs in enumerate(objects):
            for name, value in pairs:
                flat["content.%d.%s" % (index, name)] = str(value)
        return flat

    def list(self):
        with self.lock:
            return list(self.reports)

    def clear(self):
        with self.lock:
            self.reports.clear()
