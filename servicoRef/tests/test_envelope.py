"""The answer envelope, the JSON the clients can read, and the checks common to every endpoint."""

import unittest

from referencia import contrato, json_cliente

from .apoio import ServiceTestCase, new_dna


class ClientJsonTest(unittest.TestCase):
    """The encoder refuses what the clients' parser cannot take back."""

    def test_refused_values(self):
        cases = [
            ("empty object", {"status": 200, "content": {}}),
            ("empty array", {"status": 200, "content": []}),
            ("empty nested array", {"status": 200, "content": {"signatures": []}}),
            ("double quote", {"status": 400, "message": 'campo "dna"'}),
            ("backslash", {"status": 400, "message": "C:\\Arvo"}),
            ("line feed", {"status": 400, "message": "linha\noutra"}),
            ("tab", {"status": 400, "message": "a\tb"}),
            ("brace in a nested text", {"status": 200, "content": [{"name": "x}"}]}),
            ("bracket in a text", {"status": 200, "content": "a[1]"}),
            ("fraction", {"status": 200, "content": {"size": 1.5}}),
            ("empty member name", {"status": 200, "content": {"": "x"}}),
        ]
        for label, value in cases:
            with self.subTest(label):
                with self.assertRaises(json_cliente.NotClientSafe):
                    json_cliente.encode(value)

    def test_compact_raw_utf8(self):
        raw = json_cliente.envelope(401, "Sessão inválida, faça o login", {"a": [{"b": 1}], "c": None})
        self.assertEqual(raw, '{"status":401,"message":"Sessão inválida, faça o login",'
                              '"content":{"a":[{"b":1}],"c":null}}'.encode("utf-8"))


class EnvelopeTest(ServiceTestCase):

    def test_wrong_method_is_refused_on_every_endpoint(self):
        for path, (name, method) in contrato.ROUTES.items():
            wrong = "GET" if method == "POST" else "POST"
            with self.subTest(endpoint=name, method=wrong):
                answer = self.call(wrong, name, b'{"dna":"x"}' if wrong == "POST" else None)
                self.assertRefused(answer, 405, method)
                self.assertEqual(dict(answer.headers)["Allow"], method)

    def test_unknown_paths(self):
        for path in ("/", "/Service/Microservice/HSM/api/hsm/oauth", "/Portal",
                     contrato.PATHS["token"] + "/extra"):
            with self.subTest(path=path):
                self.assertRefused(self.call("POST", path, {"code": "x"}), 404, "não encontrado")

    def test_bodies_that_are_not_a_json_object(self):
        cases = [
            (b"", "vazio"),
            (b"{dna:1}", "não é um JSON válido"),
            (b'{"dna":"A"', "não é um JSON válido"),
            (b"\xff\xfe{}", "não é um JSON válido"),
            (b'["dna"]', "deve ser um objeto"),
            (b'"dna"', "deve ser um objeto"),
        ]
        for endpoint in ("desktopauth", "devicecode", "token"):
            for body, fragment in cases:
                with self.subTest(endpoint=endpoint, body=body):
                    self.assertRefused(self.call("POST", endpoint, body), 400, fragment)

    def test_missing_or_malformed_members(self):
        dna = new_dna()
        cases = [
            ("desktopauth", {}, "Campo obrigatório ausente: 'dna'"),
            ("desktopauth", {"DNA_": dna}, "'dna'"),
            ("desktopauth", {"dna": 7}, "deve ser um texto"),
            ("desktopauth", {"dna": ""}, "está vazio"),
            ("desktopauth", {"dna": dna[:-1]}, "64 caracteres"),
            ("desktopauth", {"dna": dna[:-1] + "G"}, "64 caracteres"),
            ("desktopauth", {"dna": dna + "00"}, "64 caracteres"),
            ("devicecode", {"dna": dna, "serialNumber": "10AB"}, "'applicationName'"),
            ("devicecode", {"applicationName": "x", "serialNumber": "10AB"}, "'dna'"),
            ("devicecode", {"applicationName": "x", "dna": dna}, "'serialNumber'"),
            ("devicecode", {"applicationName": "x", "dna": dna, "serialNumber": None}, "deve ser um texto"),
            ("token", {}, "'code'"),
            ("token", {"code": ["A"]}, "deve ser um texto"),
        ]
        for endpoint, body, fragment in cases:
            with self.subTest(endpoint=endpoint, body=body):
                self.assertRefused(self.call("POST", endpoint, body), 400, fragment)

    def test_messages_travel_as_raw_utf8(self):
        answer = self.call("POST", "desktopauth", {"dna": "curto"})
        self.assertIn("inválido".encode("utf-8"), answer.body)
        self.assertNotIn(b"\\u", answer.body)
        self.assertEqual(dict(answer.headers)["Content-Type"], "application/json; charset=utf-8")

    def test_client_escaped_text_is_read_as_json(self):
        # The clients escape every byte outside [A-Za-z0-9 ()+,-./=] of some values as \u00XX.
        dna = new_dna()
        raw = ('{"dna":"%s"}' % "".join("\\u%04x" % ord(c) for c in dna)).encode("ascii")
        self.assertEqual(self.call("POST", "desktopauth", raw).doc["status"], 200)
