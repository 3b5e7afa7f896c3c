"""Shared fixture: a reference service on a free loopback port for each test class, and
helpers that speak the contract the way the clients do."""

import base64
import hashlib
import json
import os
import secrets
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

import admin as admin_client
from referencia import contrato
from referencia.servidor import ServicoReferencia

EDITION_HOST = "mirex.orbelnet.example"
# Serials in the clients' text form that the random draw gives only now and then: the high
# bit set (the DER form carries a 00 sign byte that the text leaves out) and a first byte
# below 0x10 (the text starts with the digit 0).
HIGH_BIT_SERIAL = "C0FFEE0123456789ABCDEF0011223344"
LOW_FIRST_BYTE_SERIAL = "0A1B2C3D4E5F60718293A4B5C6D7E8F9"
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")
COMMAND_TIMEOUT_S = 30


def new_dna():
    return secrets.token_hex(32).upper()


def identity(dna, hostname="ESTACAO-07", user="maria.souza"):
    return {"dna": dna, "hostname": hostname, "user": user}


def pkcs1_sha256_block(message, size):
    """00 01 FF..FF 00 DigestInfo(SHA-256, message), `size` bytes long."""
    info = SHA256_DIGEST_INFO + hashlib.sha256(message).digest()
    return b"\x00\x01" + b"\xff" * (size - len(info) - 3) + b"\x00" + info


def openssl(*args, data=None):
    return subprocess.run(["openssl"] + list(args), input=data, capture_output=True,
                          timeout=COMMAND_TIMEOUT_S, check=True).stdout


def public_modulus(cert_pem):
    out = openssl("x509", "-noout", "-modulus", data=cert_pem.encode("ascii")).decode("ascii")
    return int(out.strip().split("=", 1)[1], 16)


def der_serial(cert_pem):
    """The content octets of the serial INTEGER of a PEM certificate, as its DER holds them."""
    der = openssl("x509", "-outform", "DER", data=cert_pem.encode("ascii"))

    def header(pos):
        tag, length = der[pos], der[pos + 1]
        pos += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(der[pos:pos + count], "big")
            pos += count
        return tag, pos, length

    _, pos, _ = header(0)            # Certificate
    _, pos, _ = header(pos)          # TBSCertificate
    tag, inner, length = header(pos)
    if tag == 0xA0:                  # [0] version
        pos = inner + length
    tag, pos, length = header(pos)
    assert tag == 0x02, "no serial INTEGER where expected"
    return der[pos:pos + length]


def check_client_json(test, raw):
    """What the clients' parser demands of an answer: compact UTF-8 JSON, no whitespace between
    tokens, no backslash anywhere, no brace or bracket inside a text, no control character,
    no empty object or array, and an object whose first member is an integer "status"."""
    text = raw.decode("utf-8")
    test.assertNotIn("\\", text, "escape sequence in %r" % text)
    in_string = False
    for ch in text:
        if ch == '"':
            in_string = not in_string
        elif in_string:
            test.assertGreaterEqual(ord(ch), 0x20, "control character in a text: %r" % text)
            test.assertNotIn(ch, "{}[]", "bracket inside a text: %r" % text)
        else:
            test.assertFalse(ch.isspace(), "whitespace between tokens: %r" % text)
    doc = json.loads(text)

    def walk(value):
        if isinstance(value, dict):
            test.assertTrue(value, "empty object in %r" % text)
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            test.assertTrue(value, "empty array in %r" % text)
            for item in value:
                walk(item)
        else:
            test.assertNotIsInstance(value, float, "fraction in %r" % text)

    walk(doc)
    test.assertIsInstance(doc, dict)
    test.assertEqual(list(doc)[0], "status")
    test.assertIsInstance(doc["status"], int)
    return doc


class ServiceTestCase(unittest.TestCase):
    """Starts the service in this process on port 0 for the class; stops it afterwards."""

    auto_approve = False

    @classmethod
    def setUpClass(cls):
        cls.state_dir = tempfile.mkdtemp(prefix="orbel-servico-teste-")
        cls.addClassCleanup(shutil.rmtree, cls.state_dir, True)
        cls.servico = ServicoReferencia(cls.state_dir, 0, cls.auto_approve).start()
        cls.addClassCleanup(cls.servico.stop)
        cls.admin = admin_client.AdminClient(cls.state_dir)

    # ---- the contract, as the clients speak it --------------------------------------------------

    def call(self, method, endpoint, body=None, headers=None, query=None, host=EDITION_HOST):
        """endpoint: a contract endpoint name or a path. JSON answers are checked against the
        clients' parser rules; `doc` holds the parsed object."""
        path = contrato.PATHS.get(endpoint, endpoint)
        if query is not None:
            path += "?" + urllib.parse.urlencode(query)
        sent = {"Content-Type": "application/json", "User-Agent": "Orbel NRKeyCSP"}
        sent.update(headers or {})
        answer = admin_client.exchange(self.servico.port, self.servico.ca_file, method, path,
                                       body, sent, host_name=host)
        answer.doc = None
        if dict(answer.headers).get("Content-Type", "").startswith("application/json"):
            answer.doc = check_client_json(self, answer.body)
            expected_http = 200 if answer.doc["status"] == 204 else answer.doc["status"]
            self.assertEqual(answer.status, expected_http, "HTTP status does not follow 'status'")
        return answer

    def assertRefused(self, answer, status, fragment=None):
        self.assertIsNotNone(answer.doc, answer.body)
        self.assertEqual(answer.doc["status"], status, answer.doc)
        self.assertNotIn("content", answer.doc)
        self.assertTrue(answer.doc.get("message"), answer.doc)
        if fragment is not None:
            self.assertIn(fragment, answer.doc["message"])

    def assertOk(self, answer):
        self.assertIsNotNone(answer.doc, answer.body)
        self.assertEqual(answer.doc["status"], 200, answer.doc)
        return answer.doc["content"]

    def desktop_token(self, dna):
        return self.assertOk(self.call("POST", "desktopauth", {"dna": dna}))

    def open_code(self, dna, serial, application="Leitor de PDF"):
        return self.assertOk(self.call("POST", "devicecode", {
            "applicationName": application, "dna": dna, "serialNumber": serial}))

    def poll(self, code):
        return self.assertOk(self.call("POST", "token", {"code": code}))

    def access_token(self, dna, serial):
        """A signing access token obtained through the device-code flow."""
        code = self.open_code(dna, serial)["code"]
        self.admin.decide(code, "approve")
        content = self.poll(code)
        self.assertEqual(content["status"], 3, content)
        return content["accessToken"]

    def sign(self, token, alias, blocks):
        items = [{"id": "ID%d" % i, "alias": "Editor de texto", "hash": base64.b64encode(b).decode("ascii")}
                 for i, b in enumerate(blocks)]
        return self.call("POST", "signature", {"certificate_alias": alias, "hashes": items},
                         {"Authorization": "Bearer " + token})

    @classmethod
    def account_with_certificate(cls, name, bits=2048, serial=None):
        """A new account with one certificate, associated with a new dna: (account, serial, dna, cert)."""
        account = cls.admin.create_account(name)["id"]
        cert = cls.admin.add_certificate(account, bits=bits, serial=serial)
        dna = new_dna()
        cls.admin.associate(account, identity(dna))
        return account, cert["serial"], dna, cert


def temp_file(test, data, suffix=""):
    fd, path = tempfile.mkstemp(suffix=suffix)
    with os.fdopen(fd, "wb") as fh:
        fh.write(data)
    test.addCleanup(os.remove, path)
    return path
