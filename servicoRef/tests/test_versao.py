"""Version check and installer download (skip, cut transfers, refusals)."""

import base64
import hashlib
import http.client
import os

import admin as admin_client

from .apoio import ServiceTestCase, new_dna

INSTALLER = os.urandom(5000)
INSTALLER_HASH = base64.b64encode(hashlib.md5(INSTALLER).digest()).decode("ascii")


class VersionTest(ServiceTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dna = new_dna()

    def setUp(self):
        self.admin.set_version("2.1.0", INSTALLER)
        self.token = self.desktop_token(self.dna)

    def check(self, version, token=None):
        query = None if version is None else {"version": version}
        headers = {"Auth": self.token if token is None else token} if token != "" else {}
        return self.call("GET", "versioncheck", headers=headers, query=query)

    def download(self, body, token=None, version="1.0.0"):
        headers = {"Auth": self.token if token is None else token} if token != "" else {}
        return self.call("POST", "download", body, headers, query=None if version is None else {"version": version})

    def test_newer_release_is_described(self):
        for installed in ("UNDEFINED", "2.0.9", "2.1.0-beta"):
            with self.subTest(installed=installed):
                content = self.assertOk(self.check(installed))
                self.assertEqual(content, {"version": "2.1.0", "hash": INSTALLER_HASH, "size": len(INSTALLER)})

    def test_current_version_or_no_offer_answers_204(self):
        answer = self.check("2.1.0")
        self.assertRefused(answer, 204, "Nenhuma atualização")
        self.assertEqual(answer.status, 200)
        self.admin.withdraw_version()
        self.assertRefused(self.check("UNDEFINED"), 204)

    def test_version_check_refusals(self):
        self.assertRefused(self.check("1.0", token=""), 401, "'Auth' ausente")
        self.assertRefused(self.check("1.0", token="ABC"), 401, "inválido")
        self.assertRefused(self.check(None), 400, "'version'")
        self.assertRefused(self.check(""), 400, "'version'")

    def test_download_from_each_offset(self):
        for skip in (0, 1, 1000, len(INSTALLER) - 1, len(INSTALLER)):
            with self.subTest(skip=skip):
                answer = self.download({"skip": skip, "hash": INSTALLER_HASH, "dna": self.dna})
                self.assertEqual(answer.status, 200)
                self.assertEqual(dict(answer.headers)["Content-Type"], "application/octet-stream")
                self.assertEqual(answer.body, INSTALLER[skip:])

    def test_cut_download_resumes_from_the_bytes_held(self):
        self.admin.add_fault("download", "cut", times=1, bytes=1800)
        body = {"skip": 0, "hash": INSTALLER_HASH, "dna": self.dna}
        with self.assertRaises(http.client.IncompleteRead) as caught:
            self.download(body)
        held = caught.exception.partial
        self.assertEqual(held, INSTALLER[:1800])
        rest = self.download(dict(body, skip=len(held)))
        self.assertEqual(rest.status, 200)
        whole = held + rest.body
        self.assertEqual(base64.b64encode(hashlib.md5(whole).digest()).decode(), INSTALLER_HASH)

    def test_random_installer_of_a_given_size_is_served_with_its_digest(self):
        offer = self.admin.call("POST", "version", {"version": "2.4.0", "installer_random_size": 300000})["offer"]
        self.assertEqual(offer["size"], 300000)
        answer = self.download({"skip": 0, "hash": offer["hash"], "dna": self.dna})
        self.assertEqual(len(answer.body), 300000)
        self.assertEqual(base64.b64encode(hashlib.md5(answer.body).digest()).decode(), offer["hash"])
        for size in (-1, 1024 * 1024 * 1024 + 1, "10", True):
            with self.subTest(size=size):
                with self.assertRaises(admin_client.AdminCallError):
                    self.admin.call("POST", "version", {"version": "2.5.0", "installer_random_size": size})

    def test_announced_hash_and_size_replace_the_installers_own(self):
        short = base64.b64encode(b"12345678").decode("ascii")
        offer = self.admin.set_version("2.2.0", INSTALLER, announce={"hash": short, "size": 100})
        self.assertEqual(offer, {"version": "2.2.0", "hash": short, "size": 100})
        content = self.assertOk(self.check("1.0"))
        self.assertEqual(content, {"version": "2.2.0", "hash": short, "size": 100})
        # The download asks for the announced hash and still sends the real installer.
        answer = self.download({"skip": 0, "hash": short, "dna": self.dna})
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.body, INSTALLER)
        self.assertRefused(self.download({"skip": 0, "hash": INSTALLER_HASH, "dna": self.dna}), 404,
                           "não corresponde")
        for announce in ({"size": -1}, {"size": "10"}, {"hash": 'a"b'}, {"other": 1}, [1]):
            with self.subTest(announce=announce):
                with self.assertRaises(admin_client.AdminCallError):
                    self.admin.set_version("2.3.0", INSTALLER, announce=announce)

    def test_download_refusals(self):
        other_token = self.desktop_token(new_dna())
        good = {"skip": 0, "hash": INSTALLER_HASH, "dna": self.dna}
        cases = [
            ("no Auth", good, "", "1.0", 401, "'Auth' ausente"),
            ("token of another computer", good, other_token, "1.0", 403, "não pertence"),
            ("no version query", good, None, None, 400, "'version'"),
            ("no skip", {"hash": INSTALLER_HASH, "dna": self.dna}, None, "1.0", 400, "'skip'"),
            ("negative skip", dict(good, skip=-1), None, "1.0", 400, "inteiro não negativo"),
            ("skip as letters", dict(good, skip="dez"), None, "1.0", 400, "inteiro não negativo"),
            # The clients write the number without quotes; quoted digits are not the contract.
            ("skip as quoted digits", dict(good, skip="4990"), None, "1.0", 400, "sem aspas"),
            ("skip as a fraction", dict(good, skip=10.0), None, "1.0", 400, "inteiro não negativo"),
            ("skip as true", dict(good, skip=True), None, "1.0", 400, "inteiro não negativo"),
            ("skip beyond the file", dict(good, skip=len(INSTALLER) + 1), None, "1.0", 416, "maior que o tamanho"),
            ("another hash", dict(good, hash=base64.b64encode(b"0" * 16).decode()), None, "1.0", 404,
             "não corresponde"),
            ("no dna", {"skip": 0, "hash": INSTALLER_HASH}, None, "1.0", 400, "'dna'"),
        ]
        for label, body, token, version, status, fragment in cases:
            with self.subTest(case=label):
                self.assertRefused(self.download(body, token, version), status, fragment)
        self.admin.withdraw_version()
        self.assertRefused(self.download(good), 404, "Nenhuma versão")
