"""The mail sink: STARTTLS with the service's CA, logins recorded with whether they were
inside TLS, messages recorded whole."""

import os
import shutil
import smtplib
import ssl
import tempfile
import unittest

from referencia import pki
from referencia.correio import CaixaCorreio
from referencia import LOCAL_ADDRESSES, LOCAL_NAMES, SERVICE_HOSTS


class CorreioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="correio-")
        cls.tls = pki.TlsFiles(os.path.join(cls.dir, "tls"), SERVICE_HOSTS + LOCAL_NAMES, LOCAL_ADDRESSES).ensure()
        cls.sink = CaixaCorreio(os.path.join(cls.dir, "correio"), cls.tls.cert_file, cls.tls.key_file).start()

    @classmethod
    def tearDownClass(cls):
        cls.sink.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def client(self):
        return smtplib.SMTP("localhost", self.sink.port, timeout=10)

    def test_login_inside_tls_and_message_recorded(self):
        before = len(self.sink.messages())
        context = ssl.create_default_context(cafile=self.tls.ca_file)
        with self.client() as smtp:
            smtp.starttls(context=context)
            smtp.login("relatorio@mirex.example", "s3nha-de-teste")
            smtp.sendmail("relatorio@mirex.example", ["relatorio@mirex.example"],
                          b"Subject: teste\r\n\r\nlinha 1\r\n.ponto inicial\r\nVoc\xea\r\n")
        got = self.sink.messages()[before:]
        self.assertEqual(1, len(got))
        m = got[0]
        self.assertTrue(m["tls"])
        self.assertTrue(m["auth_tls"])
        self.assertEqual("relatorio@mirex.example", m["auth_user"])
        self.assertEqual("s3nha-de-teste", m["auth_password"])
        self.assertEqual(["<relatorio@mirex.example>"], m["rcpt_to"])
        self.assertIn(".ponto inicial\r\n", m["data"], "dot-stuffing undone")
        self.assertIn("Voc\xea", m["data"], "8-bit text kept")

    def test_login_in_the_clear_is_recorded_as_such(self):
        before = len(self.sink.messages())
        with self.client() as smtp:
            smtp.login("relatorio@mirex.example", "aberta")
            smtp.sendmail("a@b.example", ["a@b.example"], b"Subject: x\r\n\r\ny\r\n")
        m = self.sink.messages()[before]
        self.assertFalse(m["tls"])
        self.assertFalse(m["auth_tls"])

    def test_tls_refused_by_a_client_without_the_ca(self):
        with self.client() as smtp:
            with self.assertRaises(ssl.SSLError):
                smtp.starttls(context=ssl.create_default_context())

    def test_sink_without_starttls_neither_offers_nor_takes_it(self):
        plain = CaixaCorreio(os.path.join(self.dir, "correio-sem-tls"), self.tls.cert_file, self.tls.key_file,
                             offer_starttls=False).start()
        self.addCleanup(plain.stop)
        context = ssl.create_default_context(cafile=self.tls.ca_file)
        with smtplib.SMTP("localhost", plain.port, timeout=10) as smtp:
            smtp.ehlo()
            self.assertFalse(smtp.has_extn("starttls"))
            self.assertTrue(smtp.has_extn("auth"))
            with self.assertRaises(smtplib.SMTPNotSupportedError):
                smtp.starttls(context=context)
            self.assertEqual(502, smtp.docmd("STARTTLS")[0])
            smtp.sendmail("a@b.example", ["a@b.example"], b"Subject: x\r\n\r\ny\r\n")
        got = plain.messages()
        self.assertEqual(1, len(got))
        self.assertFalse(got[0]["tls"])


if __name__ == "__main__":
    unittest.main()
