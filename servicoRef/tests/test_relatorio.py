"""The installation report at /request.php: deciphering, the MD5 check, the records kept."""

import base64
import hashlib
import json
import subprocess

import admin as admin_client
from referencia import relatorio

from .apoio import EDITION_HOST, ServiceTestCase

KEY = "0123456789ABCDEFFEDCBA9876543210"
IV = "1122334455667788"


def encipher(plain, key=KEY, iv=IV):
    """Zero fill to whole blocks, two-key Triple DES CBC, Base64 in lines of 64."""
    if len(plain) % 8:
        plain += b"\0" * (8 - len(plain) % 8)
    run = subprocess.run(["openssl", "enc", "-des-ede-cbc", "-K", key, "-iv", iv, "-nopad"],
                         input=plain, capture_output=True, check=True, timeout=30)
    text = base64.b64encode(run.stdout).decode("ascii")
    return "\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + "\n"


def report_body(inner_text, check=None, key=KEY, iv=IV):
    inner = inner_text.encode("cp1252")
    outer = '{"reqType":1,"reqValue":"%s","reqCheck":"%s","reqHomolog":0,"reqDesenv":0}' % (
        inner.hex().upper(), check or hashlib.md5(inner).hexdigest().upper())
    return encipher(outer.encode("ascii"), key, iv)


CONTENT = '[{"SerialNumber":"0A1B","PrintSHA1":"AA"}]'
INNER = '{"random":12,"HostName":"ESTAÇÃO","UserName":"maria","content":"%s"}' % (
    CONTENT.encode("ascii").hex().upper())


class RelatorioTest(ServiceTestCase):

    def setUp(self):
        self.admin.clear_reports()
        self.admin.report_key(KEY, IV)

    def post(self, body):
        answer = admin_client.exchange(self.servico.port, self.servico.ca_file, "POST", relatorio.PATH, body,
                                       {"Content-Type": "application/json"}, host_name=EDITION_HOST)
        self.assertEqual(answer.status, 200)
        return json.loads(answer.body.decode("utf-8"))

    def test_a_good_report_is_kept_with_its_members_in_order(self):
        self.assertEqual(self.post(report_body(INNER)), {"result": "true"})
        kept = self.admin.reports()
        self.assertEqual(len(kept), 1)
        self.assertEqual([name for name, _ in kept[0]["outer"]],
                         ["reqType", "reqValue", "reqCheck", "reqHomolog", "reqDesenv"])
        self.assertEqual(kept[0]["inner"][:4], [["random", 12], ["HostName", "ESTAÇÃO"], ["UserName", "maria"],
                                                ["content", CONTENT.encode("ascii").hex().upper()]])
        self.assertEqual(kept[0]["content"], [[["SerialNumber", "0A1B"], ["PrintSHA1", "AA"]]])
        flat = self.admin.call("GET", "reports/last")
        self.assertEqual(flat["innerNames"], "random,HostName,UserName,content")
        self.assertEqual(flat["innerTypes"], "number,text,text,text")
        self.assertEqual(flat["outer.reqType"], "1")
        self.assertEqual(flat["inner.HostName"], "ESTAÇÃO")
        self.assertEqual(flat["contentNames"], "SerialNumber,PrintSHA1")
        self.assertEqual(flat["content.0.SerialNumber"], "0A1B")

    def test_refusals_answer_FALSE(self):
        other_key = "FEDCBA98765432100123456789ABCDEF"
        cases = [
            ("wrong check", report_body(INNER, check="0" * 32)),
            ("other key", report_body(INNER, key=other_key)),
            ("not Base64", "@@@@"),
            ("not whole blocks", base64.b64encode(b"12345").decode()),
            ("inner not JSON", report_body("{nada")),
            ("content not hexadecimal", report_body('{"content":"0g"}')),
        ]
        for what, body in cases:
            with self.subTest(what):
                self.assertEqual(self.post(body), {"result": "FALSE"})
        kept = self.admin.reports()
        self.assertEqual(len(kept), len(cases))
        self.assertTrue(all("rejected" in r for r in kept), kept)

    def test_key_setting_is_checked_and_used(self):
        with self.assertRaises(admin_client.AdminCallError):
            self.admin.report_key("0123")
        other_key, other_iv = "00112233445566778899AABBCCDDEEFF", "0102030405060708"
        self.admin.report_key(other_key, other_iv)
        self.assertEqual(self.post(report_body(INNER)), {"result": "FALSE"})
        self.assertEqual(self.post(report_body(INNER, key=other_key, iv=other_iv)), {"result": "true"})
