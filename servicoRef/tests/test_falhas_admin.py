"""Injected faults, the record of received requests, the admin calls and the approval page."""

import html
import json
import re
import socket
import ssl
import time
import urllib.parse

import admin as admin_client

from referencia import contrato

from .apoio import EDITION_HOST, ServiceTestCase, new_dna


class FaultsTest(ServiceTestCase):

    def tearDown(self):
        self.admin.clear_faults()

    def test_status_fault_for_a_number_of_requests(self):
        self.admin.add_fault("desktopauth", "status", times=2, status=503, message="Serviço em manutenção")
        answers = [self.call("POST", "desktopauth", {"dna": new_dna()}) for _ in range(3)]
        for answer in answers[:2]:
            self.assertRefused(answer, 503, "Serviço em manutenção")
        self.assertEqual(answers[2].doc["status"], 200)

    def test_default_status_fault_until_cleared(self):
        self.admin.add_fault("token", "status")
        for _ in range(3):
            self.assertRefused(self.call("POST", "token", {"code": "0" * 32}), 500, "Erro interno")
        self.admin.clear_faults("token")
        self.assertRefused(self.call("POST", "token", {"code": "0" * 32}), 404)

    def test_answer_that_is_not_json(self):
        self.admin.add_fault("certificates", "not_json", times=1)
        answer = self.call("GET", "certificates", query={"dna": new_dna()})
        self.assertIsNone(answer.doc)
        self.assertEqual(answer.status, 502)
        with self.assertRaises(ValueError):
            json.loads(answer.body)

    def test_answer_of_the_tests_choosing(self):
        text = '{"status":200,"content":{"code":"AB","pollingInterval":"cinco"}}'
        self.admin.add_fault("devicecode", "body", times=1, text=text)
        answer = self.call("POST", "devicecode", {"applicationName": "x", "dna": new_dna(), "serialNumber": "01"})
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.body.decode("utf-8"), text)
        self.assertRefused(self.call("POST", "devicecode", {"applicationName": "x", "dna": new_dna(),
                                                            "serialNumber": "01"}), 404)

    def test_slow_answer(self):
        self.admin.add_fault("versioncheck", "delay", times=1, ms=700)
        started = time.monotonic()
        slow = self.call("GET", "versioncheck", query={"version": "1"})
        self.assertGreaterEqual(time.monotonic() - started, 0.7)
        self.assertRefused(slow, 401)  # the delay does not change the answer itself
        started = time.monotonic()
        self.call("GET", "versioncheck", query={"version": "1"})
        self.assertLess(time.monotonic() - started, 0.7)

    def test_faults_stay_on_their_endpoint(self):
        self.admin.add_fault("signature", "status")
        self.assertEqual(self.call("POST", "desktopauth", {"dna": new_dna()}).doc["status"], 200)

    def test_fault_validation(self):
        for params in ({"endpoint": "nada", "kind": "status"}, {"endpoint": "token", "kind": "explode"},
                     {"endpoint": "token", "kind": "delay"}, {"endpoint": "token", "kind": "delay", "ms": 10 ** 7},
                     {"endpoint": "token", "kind": "cut", "bytes": -1},
                     {"endpoint": "token", "kind": "status", "message": "com \"aspas\""}):
            with self.subTest(params=params):
                with self.assertRaises(admin_client.AdminCallError) as caught:
                    self.admin.call("POST", "faults", params)
                self.assertEqual(caught.exception.status, 400)


class RecordedRequestsTest(ServiceTestCase):

    def test_last_requests_per_endpoint(self):
        self.admin.clear_requests()
        dna = new_dna()
        self.call("POST", "devicecode", {"applicationName": "Not Defined", "dna": dna, "serialNumber": "10"},
                  {"User-Agent": "Orbel NRKeyKSP"})
        self.call("GET", "devices", headers={"Auth": "T0K3N"}, query={"dna": dna})
        self.call("GET", "/Service/Microservice/Nada")
        device_code = self.admin.requests("devicecode")
        self.assertEqual(len(device_code), 1)
        entry = device_code[0]
        self.assertEqual((entry["method"], entry["path"], entry["query"]),
                         ("POST", "/Service/Microservice/DesktopOAuth/api/desktop/oauth/devicecode", ""))
        self.assertEqual(json.loads(entry["body"]), {"applicationName": "Not Defined", "dna": dna, "serialNumber": "10"})
        headers = {k.lower(): v for k, v in entry["headers"]}
        self.assertEqual(headers["user-agent"], "Orbel NRKeyKSP")
        self.assertEqual(headers["content-type"], "application/json")
        self.assertTrue(headers["host"].startswith("mirex.orbelnet.example"))
        devices = self.admin.requests("devices")[0]
        self.assertEqual((devices["method"], devices["query"], devices["body"]), ("GET", "dna=" + dna, ""))
        self.assertEqual({k.lower(): v for k, v in devices["headers"]}["auth"], "T0K3N")
        self.assertEqual(self.admin.requests("other")[0]["path"], "/Service/Microservice/Nada")
        self.assertEqual(self.admin.requests("token"), [])

    def test_recording_keeps_the_last_fifty(self):
        self.admin.clear_requests()
        for i in range(55):
            self.call("POST", "token", {"code": "C%02d" % i})
        kept = self.admin.requests("token")
        self.assertEqual(len(kept), 50)
        self.assertEqual(json.loads(kept[0]["body"])["code"], "C05")
        self.assertEqual(json.loads(kept[-1]["body"])["code"], "C54")

    def test_clearing_by_post_for_clients_without_delete(self):
        self.call("POST", "token", {"code": "C00"})
        self.assertNotEqual(self.admin.requests("token"), [])
        self.assertEqual(self.admin.call("POST", "requests/clear", {}), {"ok": True})
        self.assertEqual(self.admin.requests("token"), [])


class AdminTest(ServiceTestCase):

    def test_admin_token_is_required(self):
        for token in ("", "errado"):
            with self.subTest(token=token):
                stranger = admin_client.AdminClient(port=self.servico.port, token=token,
                                                    ca_file=self.servico.ca_file)
                with self.assertRaises(admin_client.AdminCallError) as caught:
                    stranger.state()
                self.assertEqual(caught.exception.status, 401)

    def test_texts_the_clients_cannot_read_are_refused(self):
        account = self.admin.create_account("Titular")["id"]
        for name in ('Celular "novo"', "C:\\celular", "Celular {1}", "Celular\nnovo", ""):
            with self.subTest(name=name):
                with self.assertRaises(admin_client.AdminCallError) as caught:
                    self.admin.add_device(account, "1", name)
                self.assertEqual(caught.exception.status, 400)

    def test_installer_of_a_given_size(self):
        offer = self.admin.set_version("3.0.0", size=70000)
        self.assertEqual(offer["size"], 70000)
        token = self.desktop_token(dna := new_dna())
        answer = self.call("POST", "download", {"skip": 69000, "hash": offer["hash"], "dna": dna},
                           {"Auth": token}, query={"version": "1"})
        self.assertEqual(len(answer.body), 1000)


class ApprovalPageTest(ServiceTestCase):

    def page(self, method="GET", token=None, form=None):
        token = self.servico.admin_token if token is None else token
        if method == "GET":
            return self.call("GET", "/admin/painel?" + urllib.parse.urlencode({"token": token}), host="localhost")
        body = urllib.parse.urlencode(dict(form, token=token))
        return self.call("POST", "/admin/painel", body,
                         {"Content-Type": "application/x-www-form-urlencoded"}, host="localhost")

    def test_person_approves_or_rejects_pending_requests(self):
        _, serial, dna, _ = self.account_with_certificate("Carla Dias")
        codes = [self.open_code(dna, serial, "Assinador <Web> & Cia")["code"] for _ in range(2)]
        page = self.page().body.decode("utf-8")
        for code in codes:
            self.assertIn(code, page)
        self.assertIn(html.escape("Assinador <Web> & Cia"), page)
        self.assertNotIn("<Web>", page)
        for code, action, status in ((codes[0], "approve", 3), (codes[1], "reject", 2)):
            with self.subTest(action=action):
                answer = self.page("POST", form={"code": code, "action": action})
                self.assertEqual(answer.status, 303)
                self.assertIn("/admin/painel?token=", dict(answer.headers)["Location"])
                self.assertEqual(self.poll(code)["status"], status)
        page = self.page().body.decode("utf-8")
        self.assertEqual(re.findall(r'name="code" value="([0-9A-F]+)"', page), [])

    def test_page_needs_the_admin_token(self):
        self.assertEqual(self.page(token="x").status, 401)
        self.assertEqual(self.page("POST", token="x", form={"code": "A", "action": "approve"}).status, 401)


class MoreFaultsTest(ServiceTestCase):
    """The n-th match, answers without a member, and the certificate no client trusts."""

    def tearDown(self):
        self.admin.clear_faults()

    def test_nth_match_and_times(self):
        self.admin.add_fault("desktopauth", "status", times=2, nth=3, status=503, message="Agora")
        statuses = [self.call("POST", "desktopauth", {"dna": new_dna()}).doc["status"] for _ in range(5)]
        self.assertEqual(statuses, [200, 200, 503, 503, 200])

    def test_drop_a_member(self):
        dna = self.account_with_certificate("Sem membros", bits=1024)[2]
        token = self.desktop_token(dna)
        path = contrato.PATHS["certificates"] + "?dna=" + dna
        cases = (
            ("status", lambda doc: "status" not in doc and "content" in doc),
            ("content", lambda doc: doc == {"status": 200}),
            ("content.content", lambda doc: all("content" not in item and "certificateAuthorityId" in item
                                                for item in doc["content"])),
            ("content.nada", lambda doc: len(doc["content"]) == 3),
        )
        for member, expected in cases:
            with self.subTest(member=member):
                self.admin.add_fault("certificates", "drop", times=1, member=member)
                answer = admin_client.exchange(self.servico.port, self.servico.ca_file, "GET", path,
                                               headers={"Auth": token})
                doc = json.loads(answer.body)
                self.assertTrue(expected(doc), doc)
        self.assertIn("content", self.call("GET", "certificates", headers={"Auth": token}, query={"dna": dna}).doc)
        for bad in ({"member": ""}, {"member": "content..code"}, {"member": 3}, {"nth": 0}):
            with self.subTest(bad=bad):
                with self.assertRaises(admin_client.AdminCallError):
                    self.admin.call("POST", "faults", dict(bad, endpoint="token", kind="drop" if "member" in bad else "status"))

    def handshake(self, session=None, context=None):
        """A request to desktopauth on a new connection, closed after the answer (the service keeps
        connections alive otherwise); the answer's status, or the TLS error."""
        context = context or ssl.create_default_context(cafile=self.servico.ca_file)
        raw = socket.create_connection(("127.0.0.1", self.servico.port), timeout=10)
        try:
            conn = context.wrap_socket(raw, server_hostname=EDITION_HOST, session=session)
        except ssl.SSLCertVerificationError as exc:
            raw.close()
            return "wrong certificate: " + exc.verify_message, None
        body = json.dumps({"dna": new_dna()}).encode()
        conn.sendall(b"POST %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                     % (contrato.PATHS["desktopauth"].encode(), EDITION_HOST.encode(), len(body)) + body)
        data = b""
        while chunk := conn.recv(4096):
            data += chunk
        session = conn.session
        conn.close()
        return data.split(b"\r\n", 1)[0].decode(), session

    def test_wrong_certificate_at_once_and_after_an_endpoint(self):
        context = ssl.create_default_context(cafile=self.servico.ca_file)
        first, session = self.handshake(context=context)
        self.assertEqual(first, "HTTP/1.1 200 OK")
        self.admin.call("POST", "faults", {"kind": "wrong_cert"})
        self.assertEqual(self.admin.state()["faults"], {}, "admin calls keep the service's certificate")
        # A session the client resumes does not get past it either.
        self.assertTrue(self.handshake(session, context)[0].startswith("wrong certificate"))
        self.assertEqual(self.handshake()[0], "HTTP/1.1 200 OK", "one handshake unless told")

        self.admin.add_fault("desktopauth", "wrong_cert", nth=2, times=2)
        seen = [self.handshake()[0][:17] for _ in range(5)]
        self.assertEqual(seen, ["HTTP/1.1 200 OK"] * 2 + ["wrong certificate"] * 2 + ["HTTP/1.1 200 OK"])

    def test_wrong_certificate_closes_kept_alive_connections(self):
        context = ssl.create_default_context(cafile=self.servico.ca_file)
        raw = socket.create_connection(("127.0.0.1", self.servico.port), timeout=10)
        idle = context.wrap_socket(raw, server_hostname=EDITION_HOST)
        time.sleep(0.2)
        self.admin.call("POST", "faults", {"kind": "wrong_cert"})
        self.assertEqual(idle.recv(100), b"", "the idle connection of the service's name is closed")
        idle.close()
        self.assertTrue(self.handshake()[0].startswith("wrong certificate"))
