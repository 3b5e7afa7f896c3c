#!/usr/bin/env python3
"""Makes the signed-program fixtures of the publisher check, into OUT_DIR:

    make-authenticode-fixtures.py OUT_DIR PROGRAM.exe

A throwaway PKI made with the openssl command (keys live only in OUT_DIR/chaves, made anew at
every run, never checked in):
  ac           a certificate authority
  publicador   a self-signed publisher (code signing)
  estranho     another self-signed signer (code signing), unrelated to the others
  emitido      a publisher issued by ac (code signing)
  expirado     issued by ac, code signing, whose validity ended in the past
  servidor     issued by ac, for TLS servers only (no code signing)
Then PROGRAM.exe signed with osslsigncode (no timestamp) by each of them, unsigned, and damaged
in the ways the tests name. expected.txt holds each certificate's thumbprints ("name=value").
Needs python3, openssl and osslsigncode.
"""
import os
import shutil
import struct
import subprocess
import sys


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def openssl_out(*args):
    return subprocess.run(("openssl",) + args, check=True, capture_output=True, text=True).stdout.strip()


class Pki:
    def __init__(self, out):
        self.out = out
        self.keys = os.path.join(out, "chaves")
        os.makedirs(self.keys, exist_ok=True)
        os.chmod(self.keys, 0o700)

    def key(self, name):
        return os.path.join(self.keys, name + ".key")

    def cert(self, name):
        return os.path.join(self.out, name + ".pem")

    def new_key(self, name):
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", self.key(name))

    def self_signed(self, name, subject, extensions):
        self.new_key(name)
        args = ["openssl", "req", "-new", "-x509", "-sha256", "-days", "3650", "-key", self.key(name),
                "-subj", subject, "-out", self.cert(name)]
        for ext in extensions:
            args += ["-addext", ext]
        run(*args)

    def issued(self, name, subject, extensions, issuer, start=None, end=None):
        """A certificate issued by `issuer` with the given extensions; start/end (YYYYMMDDHHMMSSZ)
        set a validity other than ten years from now."""
        self.new_key(name)
        csr = os.path.join(self.keys, name + ".csr")
        run("openssl", "req", "-new", "-key", self.key(name), "-subj", subject, "-out", csr)
        work = os.path.join(self.keys, "ca-" + name)
        os.makedirs(os.path.join(work, "novos"), exist_ok=True)
        open(os.path.join(work, "index.txt"), "w").close()
        with open(os.path.join(work, "serial"), "w") as f:
            f.write("%02X01\n" % (len(os.listdir(self.keys)) % 256))
        cnf = os.path.join(work, "ca.cnf")
        with open(cnf, "w") as f:
            f.write(
                "[ca]\ndefault_ca = ac\n"
                "[ac]\ndir = %s\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/novos\nserial = $dir/serial\n"
                "default_md = sha256\npolicy = qualquer\nunique_subject = no\ncopy_extensions = none\n"
                "x509_extensions = ext\n"
                "[qualquer]\ncommonName = supplied\norganizationName = optional\n"
                "[ext]\n%s\n" % (work, "\n".join(extensions)))
        args = ["openssl", "ca", "-batch", "-notext", "-config", cnf, "-cert", self.cert(issuer),
                "-keyfile", self.key(issuer), "-in", csr, "-out", self.cert(name)]
        if start:
            args += ["-startdate", start, "-enddate", end]
        else:
            args += ["-days", "3650"]
        run(*args)

    def thumbprints(self, name):
        values = {}
        for alg in ("sha1", "sha256"):
            line = openssl_out("x509", "-in", self.cert(name), "-noout", "-fingerprint", "-" + alg)
            values[name + "_" + alg] = line.split("=", 1)[1].replace(":", "")
        return values


LEAF = ["basicConstraints = critical,CA:FALSE", "keyUsage = critical,digitalSignature",
        "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid"]
CODE_SIGNING = "extendedKeyUsage = codeSigning"


def make_pki(pki):
    pki.self_signed("ac", "/O=Orbel Teste/CN=Orbel Teste AC",
                    ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"])
    pki.self_signed("publicador", "/O=Orbel Teste/CN=Orbel Teste Publicador",
                    ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature",
                     "extendedKeyUsage=codeSigning"])
    pki.self_signed("estranho", "/O=Outro/CN=Assinante Estranho",
                    ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature",
                     "extendedKeyUsage=codeSigning"])
    pki.issued("emitido", "/O=Orbel Teste/CN=Orbel Teste Emitido", LEAF + [CODE_SIGNING], "ac")
    pki.issued("expirado", "/O=Orbel Teste/CN=Orbel Teste Expirado", LEAF + [CODE_SIGNING], "ac",
               "20200101000000Z", "20210101000000Z")
    pki.issued("servidor", "/O=Orbel Teste/CN=Orbel Teste Servidor",
               LEAF + ["extendedKeyUsage = serverAuth"], "ac")


def sign(pki, program, out, signer, chain=(), digest="sha256"):
    certs = os.path.join(pki.keys, "cadeia-" + os.path.basename(out) + ".pem")
    with open(certs, "w") as f:
        for name in (signer,) + tuple(chain):
            f.write(open(pki.cert(name)).read())
    if os.path.exists(out):
        os.remove(out)
    run("osslsigncode", "sign", "-certs", certs, "-key", pki.key(signer), "-h", digest,
        "-n", "Orbel Teste", "-in", program, "-out", out)


def pe_fields(data):
    """File offsets of the checksum, the certificate table's directory entry and the table,
    the table's size, and the first section's raw data."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    cert_dir = dirs + 4 * 8
    table, size = struct.unpack_from("<II", data, cert_dir)
    first_section = opt + opt_size
    raw_size, raw_ptr = struct.unpack_from("<II", data, first_section + 16)
    assert sections > 0 and raw_size > 64
    return {"checksum": opt + 64, "cert_dir": cert_dir, "table": table, "table_size": size, "section": raw_ptr}


def der_end(data, start):
    """The offset just past the DER element that starts at `start`."""
    length = data[start + 1]
    if length < 0x80:
        return start + 2 + length
    n = length & 0x7F
    return start + 2 + n + int.from_bytes(data[start + 2:start + 2 + n], "big")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, program = sys.argv[1], sys.argv[2]
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    pki = Pki(out)
    make_pki(pki)

    def path(name):
        return os.path.join(out, name)

    shutil.copyfile(program, path("sem-assinatura.exe"))
    sign(pki, program, path("assinado-publicador.exe"), "publicador")
    sign(pki, program, path("assinado-publicador-sha1.exe"), "publicador", digest="sha1")
    sign(pki, program, path("assinado-estranho.exe"), "estranho")
    sign(pki, program, path("assinado-estranho-com-ac.exe"), "estranho", chain=("ac",))
    sign(pki, program, path("assinado-emitido.exe"), "emitido", chain=("ac",))
    sign(pki, program, path("assinado-emitido-sem-ac.exe"), "emitido")
    sign(pki, program, path("assinado-expirado.exe"), "expirado", chain=("ac",))
    sign(pki, program, path("assinado-servidor.exe"), "servidor", chain=("ac",))

    signed = open(path("assinado-publicador.exe"), "rb").read()
    f = pe_fields(signed)
    assert f["table"] > 0 and f["table"] + f["table_size"] == len(signed), "the signature is not the file's end"

    changed = bytearray(signed)
    changed[f["section"] + 16] ^= 0x01
    write(path("secao-alterada.exe"), changed)

    changed = bytearray(signed)
    changed[f["checksum"]] ^= 0x5A
    write(path("checksum-alterado.exe"), changed)

    # The last element of the signature (no timestamp, so no unsigned attribute) is the
    # signer's signature value.
    changed = bytearray(signed)
    changed[der_end(signed, f["table"] + 8) - 10] ^= 0x01
    write(path("assinatura-alterada.exe"), changed)

    write(path("bytes-depois.exe"), signed + b"conteudo depois da assinatura\0\0\0")
    write(path("truncado.exe"), signed[:len(signed) - 100])

    values = {}
    for name in ("ac", "publicador", "estranho", "emitido", "expirado", "servidor"):
        values.update(pki.thumbprints(name))
    with open(path("expected.txt"), "w") as f_out:
        f_out.write("# Written by make-authenticode-fixtures.py: the certificates' thumbprints.\n")
        for name in sorted(values):
            f_out.write("%s=%s\n" % (name, values[name]))


if __name__ == "__main__":
    main()
