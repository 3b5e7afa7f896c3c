"""Desktop token, association, certificate list and device list."""

import base64
import re

import admin as admin_client

from .apoio import ServiceTestCase, identity, new_dna, openssl, temp_file

HEX64 = re.compile(r"^[0-9A-F]{64}$")


def pem_of(b64):
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    return ("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n").encode("ascii")


class DesktopAuthAndListsTest(ServiceTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.account = cls.admin.create_account("Maria Souza")["id"]
        cls.cert = cls.admin.add_certificate(cls.account, "MARIA SOUZA")
        cls.admin.add_device(cls.account, "356938035643809", "Celular da Conceição", "Trabalho",
                             "2021-12-31 23:59:59")
        cls.admin.add_device(cls.account, "490154203237518", "Tablet")
        cls.dna = new_dna()
        cls.admin.associate(cls.account, identity(cls.dna))
        cls.empty_account = cls.admin.create_account("Conta Vazia")["id"]
        cls.empty_dna = new_dna()
        cls.admin.associate(cls.empty_account, identity(cls.empty_dna))

    def list_call(self, endpoint, dna, token):
        headers = {} if token is None else {"Auth": token}
        return self.call("GET", endpoint, headers=headers, query=None if dna is None else {"dna": dna})

    def test_desktop_token_for_any_well_formed_dna(self):
        # No association is needed: the desktop program checks its version before the user
        # has associated anything.
        for dna in (self.dna, new_dna()):
            with self.subTest(dna=dna):
                token = self.desktop_token(dna)
                self.assertRegex(token, HEX64)
        self.assertNotEqual(self.desktop_token(self.dna), self.desktop_token(self.dna))

    def test_dna_only_in_the_clients_exact_form(self):
        # The clients write the digest as 64 upper-case hexadecimal digits and nothing else.
        cases = [
            ("lower case", self.dna.lower()),
            ("one lower-case digit", self.dna[:-1] + "a"),
            ("line feed after", self.dna + "\n"),
            ("CR LF after", self.dna + "\r\n"),
            ("space before", " " + self.dna),
            ("space after", self.dna + " "),
            ("63 digits", self.dna[:63]),
            ("65 digits", self.dna + "A"),
            ("not hexadecimal", self.dna[:63] + "G"),
            ("full-width digit", self.dna[:63] + "\uff10"),
        ]
        for label, dna in cases:
            with self.subTest(case=label):
                self.assertRefused(self.call("POST", "desktopauth", {"dna": dna}), 400, "64 caracteres")

    def test_certificate_list_is_the_chain_then_the_accounts_certificates(self):
        content = self.assertOk(self.list_call("certificates", self.dna, self.desktop_token(self.dna)))
        self.assertEqual([c["certificateAuthorityId"] for c in content], [1, 2, 3])
        for item in content:
            self.assertNotIn("\n", item["content"])
            self.assertNotIn("BEGIN", item["content"])
            base64.b64decode(item["content"], validate=True)
        root, inter, user = (temp_file(self, pem_of(c["content"]), ".pem") for c in content)
        openssl("verify", "-CAfile", root, inter)
        openssl("verify", "-CAfile", root, "-untrusted", inter, user)
        serial = openssl("x509", "-in", user, "-noout", "-serial").decode().strip().split("=")[1]
        self.assertEqual(serial.upper(), self.cert["serial"])
        text = {name: openssl("x509", "-in", path, "-noout", "-text").decode()
                for name, path in (("root", root), ("inter", inter), ("user", user))}
        self.assertIn("CA:TRUE", text["root"])
        self.assertIn("CA:TRUE", text["inter"])
        self.assertIn("CA:FALSE", text["user"])
        self.assertIn("Public-Key: (2048 bit)", text["user"])
        subject = lambda p: openssl("x509", "-in", p, "-noout", "-subject", "-nameopt", "RFC2253").decode()
        issuer = lambda p: openssl("x509", "-in", p, "-noout", "-issuer", "-nameopt", "RFC2253").decode()
        self.assertEqual(subject(root).split("=", 1)[1], issuer(root).split("=", 1)[1])
        self.assertNotEqual(subject(inter).split("=", 1)[1], issuer(inter).split("=", 1)[1])

    def test_device_list(self):
        answer = self.list_call("devices", self.dna, self.desktop_token(self.dna))
        self.assertEqual(self.assertOk(answer), [
            {"imei": "356938035643809", "name": "Celular da Conceição", "nickname": "Trabalho",
             "associationDate": "2021-12-31 23:59:59"},
            {"imei": "490154203237518", "name": "Tablet",
             "associationDate": answer.doc["content"][1]["associationDate"]},
        ])
        self.assertRegex(answer.doc["content"][1]["associationDate"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertIn("Conceição".encode("utf-8"), answer.body)

    def test_list_refusals(self):
        other_dna = new_dna()
        other_token = self.desktop_token(other_dna)
        own_token = self.desktop_token(self.dna)
        empty_token = self.desktop_token(self.empty_dna)
        cases = [
            ("no Auth header", self.dna, None, 401, "'Auth' ausente"),
            ("unknown token", self.dna, "0" * 64, 401, "inválido ou expirado"),
            ("token of another computer", self.dna, other_token, 403, "não pertence a este computador"),
            ("no dna in the query", None, own_token, 400, "'dna'"),
            ("malformed dna", "ABC", own_token, 400, "64 caracteres"),
            ("dna in lower case", self.dna.lower(), own_token, 400, "64 caracteres"),
            ("dna with a line feed", self.dna + "\n", own_token, 400, "64 caracteres"),
            ("token with a space after", self.dna, own_token + " ", 401, "inválido ou expirado"),
            ("token with a tab after", self.dna, own_token + "\t", 401, "inválido ou expirado"),
            ("token after a vertical tab", self.dna, "\x0b" + own_token, 401, "inválido ou expirado"),
            ("token with a form feed after", self.dna, own_token + "\x0c", 401, "inválido ou expirado"),
            ("computer not associated", other_dna, other_token, 404, "não está associado"),
        ]
        for endpoint in ("certificates", "devices"):
            for label, dna, token, status, fragment in cases:
                with self.subTest(endpoint=endpoint, case=label):
                    self.assertRefused(self.list_call(endpoint, dna, token), status, fragment)
        # The clients cannot read an empty array: an account without items is an error to them.
        self.assertRefused(self.list_call("certificates", self.empty_dna, empty_token), 404,
                           "Nenhum certificado")
        self.assertRefused(self.list_call("devices", self.empty_dna, empty_token), 404, "Nenhum dispositivo")

    def test_expired_desktop_token_is_refused(self):
        token = self.desktop_token(self.dna)
        self.assertEqual(self.list_call("devices", self.dna, token).doc["status"], 200)
        self.admin.expire_tokens("desktop")
        self.assertRefused(self.list_call("devices", self.dna, token), 401, "expirado")
        self.assertEqual(self.list_call("devices", self.dna, self.desktop_token(self.dna)).doc["status"], 200)

    def test_association_moves_a_computer_between_accounts(self):
        dna = new_dna()
        other = self.admin.create_account("Outra Conta")["id"]
        self.admin.associate(self.account, identity(dna))
        moved = self.admin.associate(other, identity(dna))
        self.assertEqual(moved["previousAccount"], self.account)
        token = self.desktop_token(dna)
        self.assertRefused(self.list_call("devices", dna, token), 404, "Nenhum dispositivo")
        self.admin.dissociate(other, dna)
        self.assertRefused(self.list_call("devices", dna, token), 404, "não está associado")

    def test_association_refuses_a_malformed_identity(self):
        for doc in ({"hostname": "PC"}, {"dna": "12", "hostname": "PC", "user": "u"},
                    {"dna": new_dna().lower(), "hostname": "PC", "user": "u"},
                    {"dna": new_dna() + "\n", "hostname": "PC", "user": "u"},
                    {"dna": new_dna(), "hostname": 5, "user": "u"}, ["dna"]):
            with self.subTest(identity=doc):
                with self.assertRaises(admin_client.AdminCallError) as caught:
                    self.admin.call("POST", "accounts/%s/associate" % self.account, doc)
                self.assertEqual(caught.exception.status, 400)

    def test_auto_association_at_desktop_authentication(self):
        self.admin.settings(auto_associate_account=self.account)
        self.addCleanup(self.admin.settings, auto_associate_account=None)
        dna = new_dna()
        token = self.desktop_token(dna)
        self.assertEqual(self.list_call("certificates", dna, token).doc["status"], 200)
        # A computer already associated elsewhere stays where it is.
        self.desktop_token(self.empty_dna)
        self.assertRefused(self.list_call("certificates", self.empty_dna, self.desktop_token(self.empty_dna)),
                           404, "Nenhum certificado")
