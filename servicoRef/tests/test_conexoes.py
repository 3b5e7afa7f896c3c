"""Connections kept alive between requests (HTTP/1.1), and the traffic counters."""

import http.client

from admin import LoopbackHTTPSConnection

from .apoio import EDITION_HOST, ServiceTestCase, new_dna
from referencia import contrato


class KeepAliveTest(ServiceTestCase):

    def setUp(self):
        self.admin.clear_faults()
        self.admin.reset_counters()

    def tearDown(self):
        self.admin.clear_faults()

    def connect(self):
        conn = LoopbackHTTPSConnection(self.servico.port, EDITION_HOST, self.servico.ca_file)
        self.addCleanup(conn.close)
        return conn

    def exchange(self, conn, method, path, body=None):
        conn.request(method, path, body=body, headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        return resp, resp.read()

    def test_one_connection_carries_answers_and_errors(self):
        self.admin.add_fault("token", "status", times=1, status=500)
        self.admin.add_fault("certificates", "not_json", times=1)
        desktopauth = contrato.PATHS["desktopauth"]
        conn = self.connect()
        cases = [
            ("POST", desktopauth, b'{"dna":"%s"}' % new_dna().encode()),
            ("GET", desktopauth, None),                                    # 405 in the envelope
            ("GET", "/nao/existe", None),                                  # 404
            ("POST", contrato.PATHS["token"], b'{"code":"00"}'),          # injected 500
            ("GET", contrato.PATHS["certificates"] + "?dna=" + new_dna(), None),  # HTML page
            ("POST", desktopauth, b'{"dna":"%s"}' % new_dna().encode()),
        ]
        for method, path, body in cases:
            resp, data = self.exchange(conn, method, path, body)
            with self.subTest(method=method, path=path, status=resp.status):
                self.assertEqual(resp.getheader("Content-Length"), str(len(data)))
                self.assertIsNone(resp.getheader("Connection"))
                self.assertFalse(resp.will_close)
        counters = self.admin.counters()
        self.assertEqual(counters["service_connections"], 1, counters)
        self.assertEqual(counters["requests"][desktopauth], 3)
        self.assertEqual(counters["requests"]["/nao/existe"], 1)

    def test_cut_answer_closes_its_connection(self):
        self.admin.add_fault("desktopauth", "cut", times=1, bytes=5)
        conn = self.connect()
        conn.request("POST", contrato.PATHS["desktopauth"], body=b'{"dna":"00"}')
        resp = conn.getresponse()
        self.assertEqual(resp.getheader("Connection"), "close")
        with self.assertRaises(http.client.IncompleteRead):
            resp.read()

    def test_client_that_asks_to_close_gets_a_closed_connection(self):
        conn = self.connect()
        conn.request("GET", "/nao/existe", headers={"Connection": "close"})
        resp = conn.getresponse()
        resp.read()
        self.assertTrue(resp.will_close)
        self.assertEqual(resp.getheader("Connection"), "close")
