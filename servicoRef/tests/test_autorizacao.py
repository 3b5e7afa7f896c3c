"""Device code and token poll: the outcomes the admin chooses, expiry, refusals."""

import re
import time

import admin as admin_client

from .apoio import HIGH_BIT_SERIAL, LOW_FIRST_BYTE_SERIAL, ServiceTestCase, new_dna

HEX32 = re.compile(r"^[0-9A-F]{32}$")
HEX64 = re.compile(r"^[0-9A-F]{64}$")
ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


class AuthorizationTest(ServiceTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.account, cls.serial, cls.dna, _ = cls.account_with_certificate("José Antônio", serial=HIGH_BIT_SERIAL)
        cls.low_serial = cls.admin.add_certificate(cls.account, bits=1024, serial=LOW_FIRST_BYTE_SERIAL)["serial"]
        cls.admin.settings(polling_interval=1)

    def tearDown(self):
        self.admin.clear_outcomes()
        self.admin.settings(default_outcome="pending", device_code_seconds=300)

    def test_device_code_content(self):
        content = self.open_code(self.dna, self.serial)
        self.assertEqual(set(content), {"code", "expiresIn", "pollingInterval"})
        self.assertRegex(content["code"], HEX32)
        self.assertRegex(content["expiresIn"], ISO_UTC)
        self.assertEqual(content["pollingInterval"], 1)
        self.assertEqual(self.admin.authorization(content["code"])["serial"], HIGH_BIT_SERIAL)
        low = self.open_code(self.dna, self.low_serial)
        self.assertEqual(self.admin.authorization(low["code"])["serial"], LOW_FIRST_BYTE_SERIAL)

    def test_escaped_application_name_is_decoded(self):
        # The provider escapes the window title byte by byte as \u00XX.
        title = "Peça: contrato_final.pdf"
        escaped = "".join(c if (c.isascii() and c.isalnum()) or c in " ()+,-./=" else "\\u%04x" % ord(c) for c in title)
        body = '{"applicationName":"%s","dna":"%s","serialNumber":"%s"}' % (escaped, self.dna, self.serial)
        answer = self.call("POST", "devicecode", body.encode("ascii"))
        code = self.assertOk(answer)["code"]
        self.assertEqual(self.admin.authorization(code)["applicationName"], title)

    def test_device_code_refusals(self):
        stranger = self.admin.create_account("Outro Titular")["id"]
        foreign = self.admin.add_certificate(stranger, bits=1024)["serial"]
        cases = [
            ("computer not associated", new_dna(), self.serial, 404, "não está associado"),
            ("certificate of another account", self.dna, foreign, 404, "Certificado não encontrado"),
            ("unknown serial", self.dna, "1234ABCD", 404, "Certificado não encontrado"),
            ("malformed dna", "1234", self.serial, 400, "64 caracteres"),
        ]
        # The serial is the clients' text exactly: these name an existing certificate in
        # another form, which the contract does not allow.
        serial_forms = [
            ("lower case", self.serial.lower()),
            ("with the DER sign byte", "00" + self.serial),
            ("leading zero byte", "00" + self.low_serial),
            ("leading digit 0 dropped", self.low_serial[1:]),
            ("one digit more", "0" + self.serial),
            ("line feed after it", self.serial + "\n"),
            ("space before it", " " + self.serial),
            ("hexadecimal prefix", "0x" + self.serial),
            ("no hexadecimal", "XYZ"),
        ]
        cases += [("serial " + label, self.dna, serial, 400, "'serialNumber' inválido")
                  for label, serial in serial_forms]
        for label, dna, serial, status, fragment in cases:
            with self.subTest(case=label):
                answer = self.call("POST", "devicecode", {"applicationName": "x", "dna": dna, "serialNumber": serial})
                self.assertRefused(answer, status, fragment)

    def test_each_outcome_is_the_status_of_the_poll(self):
        cases = [("pending", 0), ("expire", 1), ("reject", 2), ("approve", 3), ("disabled", 4)]
        for outcome, status in cases:
            with self.subTest(outcome=outcome):
                code = self.open_code(self.dna, self.serial)["code"]
                self.assertEqual(self.poll(code), {"status": 0})
                self.admin.decide(code, outcome)
                first = self.poll(code)
                self.assertEqual(first["status"], status)
                self.assertEqual(self.poll(code), first, "an answer does not change at the next poll")
                if outcome == "approve":
                    self.assertEqual(set(first), {"status", "accessToken", "expiresIn", "expiresInSeconds"})
                    self.assertRegex(first["accessToken"], HEX64)
                    self.assertRegex(first["expiresIn"], ISO_UTC)
                    self.assertTrue(3590 <= first["expiresInSeconds"] <= 3600, first)
                else:
                    self.assertEqual(first, {"status": status})

    def test_outcome_shows_after_the_given_number_of_polls(self):
        code = self.open_code(self.dna, self.serial)["code"]
        self.admin.decide(code, "approve", after_polls=2)
        self.assertEqual([self.poll(code)["status"] for _ in range(3)], [0, 0, 3])

    def test_queued_outcomes_serve_the_next_requests_in_order(self):
        self.admin.queue_outcome("reject")
        self.admin.queue_outcome("approve", after_polls=1)
        codes = [self.open_code(self.dna, self.serial)["code"] for _ in range(3)]
        self.assertEqual([self.poll(c)["status"] for c in codes], [2, 0, 0])
        self.assertEqual([self.poll(c)["status"] for c in codes], [2, 3, 0])

    def test_default_outcome(self):
        self.admin.settings(default_outcome="approve")
        self.assertEqual(self.poll(self.open_code(self.dna, self.serial)["code"])["status"], 3)

    def test_device_code_expires_by_itself(self):
        self.admin.settings(device_code_seconds=1)
        code = self.open_code(self.dna, self.serial)["code"]
        self.assertEqual(self.poll(code)["status"], 0)
        time.sleep(1.2)
        self.assertEqual(self.poll(code)["status"], 1)

    def test_disabled_certificate_answers_status_4(self):
        self.admin.set_certificate(self.serial, enabled=False)
        self.addCleanup(self.admin.set_certificate, self.serial, enabled=True)
        self.admin.queue_outcome("approve")
        code = self.open_code(self.dna, self.serial)["code"]
        self.assertEqual(self.poll(code), {"status": 4})

    def test_unknown_code(self):
        self.assertRefused(self.call("POST", "token", {"code": "0" * 32}), 404, "Código de autorização")

    def test_answered_request_cannot_be_decided_again(self):
        code = self.open_code(self.dna, self.serial)["code"]
        self.admin.decide(code, "reject")
        self.poll(code)
        with self.assertRaises(admin_client.AdminCallError) as caught:
            self.admin.decide(code, "approve")
        self.assertEqual(caught.exception.status, 409)
        with self.assertRaises(admin_client.AdminCallError) as caught:
            self.admin.decide(code, "maybe")
        self.assertEqual(caught.exception.status, 400)
