"""The HSM signature: the raw private-key operation, checked with openssl, and its refusals."""

import base64
import os

from .apoio import (HIGH_BIT_SERIAL, LOW_FIRST_BYTE_SERIAL, ServiceTestCase, openssl, pkcs1_sha256_block,
                    public_modulus, temp_file)


class SignatureTest(ServiceTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Both serials in the forms a careless client would alter (sign byte, leading digit 0).
        cls.account, cls.serial, cls.dna, cls.cert = cls.account_with_certificate("Ana Lúcia", bits=2048,
                                                                                  serial=HIGH_BIT_SERIAL)
        cls.small_serial = cls.admin.add_certificate(cls.account, bits=1024, serial=LOW_FIRST_BYTE_SERIAL)["serial"]
        cls.small_cert = cls.admin.certificate(cls.small_serial)

    def test_signature_verifies_with_openssl(self):
        message = "Contrato de prestação de serviços nº 42".encode("utf-8")
        for serial, cert, size in ((self.serial, self.cert, 256), (self.small_serial, self.small_cert, 128)):
            with self.subTest(bits=size * 8):
                token = self.access_token(self.dna, serial)
                answer = self.sign(token, serial, [pkcs1_sha256_block(message, size)])
                signatures = self.assertOk(answer)["signatures"]
                self.assertEqual(len(signatures), 1)
                self.assertEqual(signatures[0]["id"], "ID0")
                raw = base64.b64decode(signatures[0]["raw_signature"], validate=True)
                self.assertEqual(len(raw), size)
                public = temp_file(self, openssl("x509", "-pubkey", "-noout", data=cert["pem"].encode()), ".pem")
                out = openssl("dgst", "-sha256", "-verify", public, "-signature", temp_file(self, raw),
                              temp_file(self, message))
                self.assertIn(b"Verified OK", out)

    def test_each_block_is_answered_by_its_id_without_padding(self):
        token = self.access_token(self.dna, self.serial)
        n = public_modulus(self.cert["pem"])
        blocks = [b"\x00" + os.urandom(255), b"\x00" * 255 + b"\x02", pkcs1_sha256_block(b"x", 256)]
        signatures = self.assertOk(self.sign(token, self.serial, blocks))["signatures"]
        self.assertEqual([s["id"] for s in signatures], ["ID0", "ID1", "ID2"])
        for block, item in zip(blocks, signatures):
            value = int.from_bytes(base64.b64decode(item["raw_signature"]), "big")
            self.assertEqual(pow(value, 65537, n).to_bytes(256, "big"), block)

    def test_refusals(self):
        token = self.access_token(self.dna, self.serial)
        block = base64.b64encode(pkcs1_sha256_block(b"doc", 256)).decode()
        item = {"id": "ID0", "alias": "Editor", "hash": block}
        bearer = {"Authorization": "Bearer " + token}
        cases = [
            ("no Authorization", {}, {"certificate_alias": self.serial, "hashes": [item]}, 401, "Bearer"),
            ("other scheme", {"Authorization": "Basic " + token}, {"certificate_alias": self.serial, "hashes": [item]},
             401, "Bearer"),
            ("unknown token", {"Authorization": "Bearer " + "0" * 64},
             {"certificate_alias": self.serial, "hashes": [item]}, 401, "inválido ou expirado"),
            ("token with a space after", {"Authorization": "Bearer " + token + " "},
             {"certificate_alias": self.serial, "hashes": [item]}, 401, "inválido ou expirado"),
            ("two spaces after the scheme", {"Authorization": "Bearer  " + token},
             {"certificate_alias": self.serial, "hashes": [item]}, 401, "inválido ou expirado"),
            ("token with a form feed after", {"Authorization": "Bearer " + token + "\x0c"},
             {"certificate_alias": self.serial, "hashes": [item]}, 401, "inválido ou expirado"),
            ("scheme after a vertical tab", {"Authorization": "\x0bBearer " + token},
             {"certificate_alias": self.serial, "hashes": [item]}, 401, "Bearer"),
            ("token of another certificate", bearer, {"certificate_alias": self.small_serial, "hashes": [item]},
             403, "não autoriza"),
            ("unknown certificate", bearer, {"certificate_alias": "10AB", "hashes": [item]}, 404,
             "Certificado não encontrado"),
            ("no certificate_alias", bearer, {"hashes": [item]}, 400, "'certificate_alias'"),
            ("alias in lower case", bearer, {"certificate_alias": self.serial.lower(), "hashes": [item]}, 400,
             "'certificate_alias' inválido"),
            ("alias with the DER sign byte", bearer, {"certificate_alias": "00" + self.serial, "hashes": [item]},
             400, "'certificate_alias' inválido"),
            ("no hashes", bearer, {"certificate_alias": self.serial}, 400, "'hashes'"),
            ("empty hashes", bearer, {"certificate_alias": self.serial, "hashes": []}, 400, "ao menos um item"),
            ("hashes not a list", bearer, {"certificate_alias": self.serial, "hashes": item}, 400, "ao menos um item"),
            ("item not an object", bearer, {"certificate_alias": self.serial, "hashes": [block]}, 400, "objeto"),
            ("item without id", bearer, {"certificate_alias": self.serial, "hashes": [{"alias": "", "hash": block}]},
             400, "'id' do item 0"),
            ("id with a quote", bearer,
             {"certificate_alias": self.serial, "hashes": [dict(item, id='ID"0')]}, 400, "caracteres inválidos"),
            ("hash not Base64", bearer,
             {"certificate_alias": self.serial, "hashes": [item, dict(item, id="ID1", hash="@@@")]}, 400,
             "'hash' do item 1 não é Base64"),
            ("block shorter than the key", bearer,
             {"certificate_alias": self.serial, "hashes": [dict(item, hash=base64.b64encode(b"\x00" * 255).decode())]},
             400, "255 bytes, mas a chave tem 256"),
            ("block not below the modulus", bearer,
             {"certificate_alias": self.serial, "hashes": [dict(item, hash=base64.b64encode(b"\xff" * 256).decode())]},
             400, "módulo"),
        ]
        for label, headers, body, status, fragment in cases:
            with self.subTest(case=label):
                self.assertRefused(self.call("POST", "signature", body, headers), status, fragment)
        self.assertRefused(self.call("POST", "signature", b"hashes=1", bearer), 400, "JSON")

    def test_expired_access_token_is_refused(self):
        token = self.access_token(self.dna, self.serial)
        blocks = [pkcs1_sha256_block(b"a", 256)]
        self.assertOk(self.sign(token, self.serial, blocks))
        self.admin.expire_tokens("access")
        self.assertRefused(self.sign(token, self.serial, blocks), 401, "expirado")

    def test_short_lived_access_token(self):
        self.admin.settings(access_token_seconds=0)
        self.addCleanup(self.admin.settings, access_token_seconds=3600)
        code = self.open_code(self.dna, self.serial)["code"]
        self.admin.decide(code, "approve")
        content = self.poll(code)
        self.assertEqual(content["expiresInSeconds"], 0)
        self.assertRefused(self.sign(content["accessToken"], self.serial, [pkcs1_sha256_block(b"a", 256)]), 401)

    def test_disabled_certificate_is_refused(self):
        token = self.access_token(self.dna, self.serial)
        self.admin.set_certificate(self.serial, enabled=False)
        self.addCleanup(self.admin.set_certificate, self.serial, enabled=True)
        self.assertRefused(self.sign(token, self.serial, [pkcs1_sha256_block(b"a", 256)]), 403, "desabilitado")
