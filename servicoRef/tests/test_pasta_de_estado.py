"""The state folder holds keys, the admin token and live tokens: it is this user's alone, and
its secret files are created private."""

import contextlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from referencia import arquivos, modelo
from referencia.servidor import ServicoReferencia

SERVICO_REF = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE_SCRIPT = os.path.join(SERVICO_REF, "servico.py")
SERVICE_SH = os.path.join(os.path.dirname(SERVICO_REF), "tools", "service.sh")


@contextlib.contextmanager
def umask(value):
    old = os.umask(value)
    try:
        yield
    finally:
        os.umask(old)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class StateFolderTest(unittest.TestCase):

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="orbel-pasta-teste-")
        self.addCleanup(shutil.rmtree, self.base, True)

    def folder(self, name, mode):
        path = os.path.join(self.base, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def test_new_folder_is_private_whatever_the_umask(self):
        path = os.path.join(self.base, "novo", "estado")
        with umask(0):
            self.assertEqual(arquivos.ensure_private_folder(path), path)
        self.assertEqual(mode_of(path), 0o700)

    def test_own_folder_keeps_no_rights_for_others(self):
        for mode in (0o755, 0o750, 0o705, 0o700):
            with self.subTest(mode=oct(mode)):
                path = self.folder("proprio-%o" % mode, mode)
                arquivos.ensure_private_folder(path)
                self.assertEqual(mode_of(path), 0o700)

    def test_folders_that_others_may_have_prepared_are_refused(self):
        private = self.folder("alvo", 0o700)
        link = os.path.join(self.base, "atalho")
        os.symlink(private, link)
        plain_file = os.path.join(self.base, "arquivo")
        open(plain_file, "w").close()
        cases = [
            ("writable by the group", self.folder("grupo", 0o770), "writable by group or others"),
            ("writable by others", self.folder("outros", 0o703), "writable by group or others"),
            ("world-writable with the sticky bit", self.folder("tmp", 0o1777), "writable by group or others"),
            ("symbolic link to a folder of ours", link, "not a folder of its own"),
            ("a file", plain_file, "not a folder of its own"),
        ]
        for label, path, fragment in cases:
            with self.subTest(case=label):
                before = os.lstat(path)
                with self.assertRaises(arquivos.UnsafeStateFolder) as caught:
                    arquivos.ensure_private_folder(path)
                self.assertIn(fragment, str(caught.exception))
                self.assertEqual(os.lstat(path).st_mode, before.st_mode, "refused, yet changed")
        self.assertEqual(mode_of(private), 0o700)

    def test_folder_of_another_user_is_refused(self):
        path = self.folder("alheio", 0o700)
        owner = os.lstat(path).st_uid
        with mock.patch.object(arquivos, "_effective_uid", return_value=owner + 1):
            with self.assertRaises(arquivos.UnsafeStateFolder) as caught:
                arquivos.ensure_private_folder(path)
        self.assertIn("belongs to uid %d" % owner, str(caught.exception))

    def test_private_file_is_created_0600_whatever_the_umask(self):
        path = os.path.join(self.folder("arquivos", 0o700), "data.json")
        with open(path + ".tmp", "w") as fh:  # left behind by a crash
            fh.write("velho")
        with umask(0):
            arquivos.write_private(path, b"primeiro")
            arquivos.write_private(path, b"segundo")
        self.assertEqual(mode_of(path), 0o600)
        with open(path, "rb") as fh:
            self.assertEqual(fh.read(), b"segundo")
        self.assertEqual(os.listdir(os.path.dirname(path)), ["data.json"])

    def test_data_file_with_live_tokens_is_private(self):
        folder = self.folder("dados", 0o700)
        with umask(0):
            estado = modelo.Estado(folder, None)
            token = estado.issue_desktop_token("AB" * 32)
        data_file = os.path.join(folder, "data.json")
        with open(data_file, encoding="utf-8") as fh:
            self.assertIn(token, json.load(fh)["desktopTokens"])
        self.assertEqual(mode_of(data_file), 0o600)
        # A data.json that an older service left readable is made private when it is read.
        os.chmod(data_file, 0o644)
        self.assertIsNotNone(modelo.Estado(folder, None).desktop_token(token))
        self.assertEqual(mode_of(data_file), 0o600)

    def test_service_refuses_an_unsafe_folder_before_writing_anything(self):
        path = self.folder("compartilhada", 0o777)
        with self.assertRaises(arquivos.UnsafeStateFolder):
            ServicoReferencia(path).start()
        self.assertEqual(os.listdir(path), [])

    def test_command_lines_refuse_an_unsafe_folder(self):
        path = self.folder("comando", 0o775)
        commands = [("servico.py", [sys.executable, SERVICE_SCRIPT, "--state", path], 2)]
        if os.path.exists(SERVICE_SH):
            commands.append(("service.sh", ["bash", SERVICE_SH, "start", path], None))
        for label, command, code in commands:
            with self.subTest(command=label):
                done = subprocess.run(command, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assertNotEqual(done.returncode, 0)
                if code is not None:
                    self.assertEqual(done.returncode, code)
                self.assertIn(b"writable by group or others", done.stderr)
                self.assertEqual(os.listdir(path), [])
