#!/usr/bin/env python3
"""Looks for the secrets of one run in the files the run left behind.

The secrets are taken from the reference service that served the run (its state folder and
admin interface): every desktop token, access token and device code it gave out, every machine
digest ("dna") it received, plus the mail password the run stored. They are looked for in each
log file given and in the Wine registry files (user.reg, system.reg, userdef.reg), in every
form a value takes there: text, the hexadecimal bytes of a binary value, UTF-16 text; in any
letter case.

    segredos.py --state SERVICE_DIR --password P --registry PREFIX [--log FILE|DIR]...
    segredos.py ... --self-check     (plants each secret in copies and checks it is found)

Exit status 0 when nothing is found (and, with --self-check, every planted copy was found);
1 otherwise; 2 when the run left no secrets to look for.
"""

import argparse
import json
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "servicoRef"))

import admin as admin_client  # noqa: E402

REGISTRY_FILES = ("user.reg", "system.reg", "userdef.reg")
MIN_SECRET = 16


def collect_secrets(state_dir, password):
    """{kind: set of texts} of the run served by the service in state_dir."""
    with open(os.path.join(state_dir, "data.json"), encoding="utf-8") as fh:
        data = json.load(fh)
    secrets = {"desktop token": set(data.get("desktopTokens", {})),
               "access token": set(data.get("accessTokens", {})),
               "device code": set(), "dna": set(), "mail password": {password}}
    admin = admin_client.AdminClient(state_dir)
    for auth in admin.call("GET", "authorizations"):
        secrets["device code"].add(auth["code"])
        if auth.get("accessToken"):
            secrets["access token"].add(auth["accessToken"])
    for endpoint, records in admin.call("GET", "requests").items():
        for record in records:
            for match in re.finditer(r"dna=([0-9A-Fa-f]{64})", record.get("query", "")):
                secrets["dna"].add(match.group(1))
            try:
                body = json.loads(record.get("body") or "null")
            except ValueError:
                body = None
            if isinstance(body, dict):
                if isinstance(body.get("dna"), str):
                    secrets["dna"].add(body["dna"])
                if endpoint == "token" and isinstance(body.get("code"), str):
                    secrets["device code"].add(body["code"])
            for name, value in record.get("headers", []):
                if name.lower() == "auth":
                    secrets["desktop token"].add(value.strip())
                elif name.lower() == "authorization" and value.startswith("Bearer "):
                    secrets["access token"].add(value[len("Bearer "):].strip())
    return {kind: {s for s in values if s} for kind, values in secrets.items()}


def registry_values(text):
    """The data of every value of a Wine registry file, as bytes: quoted text as it is, hex
    and hex(N) values decoded (continuation lines joined)."""
    text = re.sub(r"\\\r?\n\s*", "", text)
    out = []
    for line in text.splitlines():
        match = re.match(r'^(?:"(?:[^"\\]|\\.)*"|@)=(.*)$', line)
        if not match:
            continue
        data = match.group(1)
        if data.startswith('"'):
            out.append(data.encode("utf-8", "replace"))
        elif data.startswith("hex"):
            digits = data.split(":", 1)[1] if ":" in data else ""
            try:
                out.append(bytes(int(b, 16) for b in digits.split(",") if b.strip()))
            except ValueError:
                pass
    return out


def found_in(blob, secret):
    """True when the secret is in the bytes, as 8-bit or UTF-16 text, in any letter case."""
    low = blob.lower()
    s = secret.lower()
    return s.encode("utf-8") in low or s.encode("utf-16-le") in low


def scan(files, secrets):
    """[(file, kind)] of every secret found."""
    hits = []
    for path in files:
        with open(path, "rb") as fh:
            raw = fh.read()
        blobs = [raw]
        if os.path.basename(path) in REGISTRY_FILES or path.endswith(".reg"):
            blobs += registry_values(raw.decode("utf-8", "replace"))
        for kind, values in secrets.items():
            if any(found_in(blob, s) for blob in blobs for s in values):
                hits.append((path, kind))
    return hits


def files_of(logs, prefix):
    files = []
    for item in logs:
        if os.path.isdir(item):
            for folder, _dirs, names in os.walk(item):
                files += [os.path.join(folder, n) for n in names]
        elif os.path.exists(item):
            files.append(item)
    files += [os.path.join(prefix, n) for n in REGISTRY_FILES if os.path.exists(os.path.join(prefix, n))]
    return files


def self_check(files, secrets):
    """Plants each secret in a copy of a log and, hex-encoded as a binary value, in a copy of a
    registry file; every copy must be found."""
    problems = []
    log = next((f for f in files if not f.endswith(".reg")), None)
    reg = next((f for f in files if f.endswith("user.reg")), None)
    if log is None or reg is None:
        return ["no log file or no user.reg to plant a copy in"]
    with tempfile.TemporaryDirectory() as tmp:
        for kind, values in secrets.items():
            secret = sorted(values)[0]
            planted_log = os.path.join(tmp, "planted.log")
            with open(log, "rb") as src, open(planted_log, "wb") as dst:
                dst.write(src.read() + b"\nvalor=[" + secret.encode() + b"]\n")
            planted_reg = os.path.join(tmp, "user.reg")
            hexed = ",".join("%02x" % b for b in secret.encode())
            with open(reg, "rb") as src, open(planted_reg, "wb") as dst:
                dst.write(src.read() + b'\n[Software\\\\Plantado]\n"Valor"=hex:' +
                          hexed[:60].encode() + b"\\\n  " + hexed[60:].encode() + b"\n")
            for path in (planted_log, planted_reg):
                if (path, kind) not in scan([path], {kind: {secret}}):
                    problems.append("a planted %s in %s was not found" % (kind, os.path.basename(path)))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--registry", required=True, help="the Wine prefix folder")
    parser.add_argument("--log", action="append", default=[])
    parser.add_argument("--self-check", action="store_true")
    args = parser.parse_args()

    secrets = collect_secrets(args.state, args.password)
    files = files_of(args.log, args.registry)
    for kind in sorted(secrets):
        print("%-14s %d value(s)" % (kind, len(secrets[kind])))
    print("files: %d (%s)" % (len(files), ", ".join(os.path.basename(f) for f in files)))
    empty = [k for k, v in secrets.items() if not v or any(len(s) < MIN_SECRET for s in v)]
    if empty or not any(not f.endswith(".reg") for f in files):
        print("nothing to look for: %s" % (", ".join(empty) or "no log file"), file=sys.stderr)
        return 2
    status = 0
    if args.self_check:
        for problem in self_check(files, secrets):
            print("SELF-CHECK: " + problem, file=sys.stderr)
            status = 1
    for path, kind in scan(files, secrets):
        print("FOUND: %s in %s" % (kind, path), file=sys.stderr)
        status = 1
    if status == 0:
        print("no secret found")
    return status


if __name__ == "__main__":
    sys.exit(main())
