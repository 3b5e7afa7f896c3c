"""TLS names, state.json, restart through the command line."""

import json
import os
import selectors
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

import admin as admin_client
from referencia import SERVICE_HOSTS
from referencia.servidor import ServicoReferencia

from .apoio import ServiceTestCase, identity, new_dna

SERVICE_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "servico.py")


def handshake(port, ca_file, name):
    context = ssl.create_default_context(cafile=ca_file)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname=name) as tls:
            return tls.version()


def read_line(proc, timeout_s):
    """The first line the process writes on stdout within timeout_s, or None."""
    selector = selectors.DefaultSelector()
    selector.register(proc.stdout, selectors.EVENT_READ)
    try:
        if selector.select(timeout=timeout_s):
            return proc.stdout.readline().decode("utf-8").strip()
        return None
    finally:
        selector.close()


class TlsAndStateTest(ServiceTestCase):

    def test_state_file_gives_port_ca_and_admin_token(self):
        path = os.path.join(self.state_dir, "state.json")
        with open(path, encoding="utf-8") as fh:
            state = json.load(fh)
        self.assertEqual(state["port"], self.servico.port)
        self.assertEqual(state["ca_file"], self.servico.ca_file)
        self.assertEqual(state["admin_token"], self.servico.admin_token)
        self.assertTrue(os.path.isfile(state["ca_file"]))
        self.assertEqual(os.stat(path).st_mode & 0o077, 0, "state.json holds the admin token")

    def test_certificate_names_every_edition_host_and_loopback(self):
        for name in SERVICE_HOSTS + ("localhost", "127.0.0.1"):
            with self.subTest(name=name):
                self.assertIn(handshake(self.servico.port, self.servico.ca_file, name), ("TLSv1.2", "TLSv1.3"))

    def test_other_names_fail_verification(self):
        for name in ("orbelnet.example", "outro.orbelnet.example", "mirex.orbelnet.example.invalid"):
            with self.subTest(name=name):
                with self.assertRaises(ssl.SSLCertVerificationError):
                    handshake(self.servico.port, self.servico.ca_file, name)

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_reaches_each_environment_host_on_loopback(self):
        # The clients keep the edition's URL and have libcurl connect to 127.0.0.1:PORT.
        for host in SERVICE_HOSTS:
            with self.subTest(host=host):
                url = "https://%s:%d/Service/Microservice/Authentication/api/authorization/desktopauth" % (
                    host, self.servico.port)
                out = subprocess.run(
                    ["curl", "-sS", "-m", "15", "--cacert", self.servico.ca_file,
                     "--resolve", "%s:%d:127.0.0.1" % (host, self.servico.port),
                     "-H", "Content-Type: application/json", "-d", '{"dna":"%s"}' % new_dna(), url],
                    capture_output=True, timeout=30, check=True).stdout
                self.assertEqual(json.loads(out)["status"], 200)


class CommandLineRestartTest(unittest.TestCase):

    def test_restart_keeps_ca_and_data_and_renews_admin_token(self):
        state_dir = tempfile.mkdtemp(prefix="orbel-servico-teste-")
        self.addCleanup(shutil.rmtree, state_dir, True)
        first = ServicoReferencia(state_dir).start()
        try:
            admin = admin_client.AdminClient(state_dir)
            account = admin.create_account("Conta Persistente")["id"]
            dna = new_dna()
            admin.associate(account, identity(dna))
            with open(first.ca_file, "rb") as fh:
                first_ca = fh.read()
            first_token = first.admin_token
        finally:
            first.stop()

        proc = subprocess.Popen([sys.executable, SERVICE_SCRIPT, "--state", state_dir, "--auto-approve"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = read_line(proc, 60)
            self.assertIsNotNone(line, "no READY line within 60 s")
            with open(os.path.join(state_dir, "state.json"), encoding="utf-8") as fh:
                state = json.load(fh)
            self.assertEqual(line, "READY port=%d ca=%s" % (state["port"], state["ca_file"]))
            with open(state["ca_file"], "rb") as fh:
                self.assertEqual(fh.read(), first_ca)
            self.assertNotEqual(state["admin_token"], first_token)
            summary = admin_client.AdminClient(state_dir).state()
            accounts = {a["id"]: a for a in summary["accounts"]}
            self.assertIn(dna, accounts[account]["computers"])
            self.assertEqual(summary["settings"]["default_outcome"], "approve")
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
                raise
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(code, 0)
