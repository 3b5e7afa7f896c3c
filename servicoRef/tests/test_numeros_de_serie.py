"""Serial numbers: the service issues them in every form a certificate may carry and names
them with the text the clients derive from the certificate."""

import admin as admin_client
from referencia import pki

from .apoio import HIGH_BIT_SERIAL, LOW_FIRST_BYTE_SERIAL, ServiceTestCase, der_serial


def client_text_of(content):
    """What the clients make of a serial INTEGER: the big-endian bytes of its value, two
    upper-case hexadecimal digits each, no sign byte."""
    value = int.from_bytes(content, "big", signed=True)
    return value.to_bytes((value.bit_length() + 7) // 8, "big").hex().upper()


class SerialNumberTest(ServiceTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.account = cls.admin.create_account("Rita Serial")["id"]

    def test_random_serials_take_every_form_the_clients_write(self):
        serials = [pki.random_serial_hex() for _ in range(400)]
        for serial in serials:
            self.assertTrue(pki.serial_text_ok(serial), serial)
            self.assertEqual(len(serial), 2 * pki.SERIAL_BYTES, serial)
        high_bit = [s for s in serials if int(s[:2], 16) & 0x80]
        self.assertTrue(0 < len(high_bit) < len(serials), "high bit set in %d of %d" % (len(high_bit), len(serials)))
        self.assertTrue(any(s.startswith("0") for s in serials), "no serial with a first byte below 0x10")

    def test_serial_text_is_what_the_clients_read_from_the_certificate(self):
        cases = [
            ("high bit", HIGH_BIT_SERIAL, "00" + HIGH_BIT_SERIAL),
            ("first byte below 0x10", LOW_FIRST_BYTE_SERIAL, LOW_FIRST_BYTE_SERIAL),
            ("random", None, None),
            # 20 octets is the most a serial may take in DER, sign byte included.
            ("longest", "7F" + "EE" * 19, "7F" + "EE" * 19),
            ("longest with the high bit", "80" + "EE" * 18, "0080" + "EE" * 18),
        ]
        for label, serial, der_content in cases:
            with self.subTest(case=label):
                issued = self.admin.add_certificate(self.account, bits=1024, serial=serial)
                content = der_serial(issued["pem"])
                if der_content is not None:
                    self.assertEqual(content.hex().upper(), der_content)
                    self.assertEqual(issued["serial"], serial)
                self.assertEqual(issued["serial"], client_text_of(content))
                self.assertEqual(self.admin.certificate(issued["serial"])["serial"], issued["serial"])

    def test_explicit_serial_outside_the_clients_form_is_refused(self):
        self.admin.add_certificate(self.account, bits=1024, serial="7E57")
        cases = [
            ("lower case", HIGH_BIT_SERIAL.lower(), 400),
            ("leading zero byte", "00" + HIGH_BIT_SERIAL, 400),
            ("odd number of digits", "ABC", 400),
            ("empty", "", 400),
            ("zero", "00", 400),
            ("not a text", 1234, 400),
            ("21 octets in DER", "80" + "EE" * 19, 400),
            ("21 octets without the high bit", "7F" + "EE" * 20, 400),
            ("taken", "7E57", 409),
        ]
        before = len(self.admin.state()["certificates"])
        for label, serial, status in cases:
            with self.subTest(case=label):
                with self.assertRaises(admin_client.AdminCallError) as caught:
                    self.admin.add_certificate(self.account, bits=1024, serial=serial)
                self.assertEqual(caught.exception.status, status)
        self.assertEqual(len(self.admin.state()["certificates"]), before)

    def test_admin_finds_a_certificate_by_its_serial_in_any_case(self):
        # People type admin commands; the contract endpoints take only the exact text.
        issued = self.admin.add_certificate(self.account, bits=1024, serial="0B0C0D")
        for typed in ("0b0c0d", "B0C0D", "000B0C0D"):
            with self.subTest(typed=typed):
                self.assertEqual(self.admin.certificate(typed)["serial"], issued["serial"])
