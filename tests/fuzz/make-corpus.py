#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

The seeds come from the test fixtures (tests/fixtures/pki) and from the reference service's own
answer encoder (servicoRef/referencia/json_cliente.py), so that every target starts from the
inputs the programs really meet. Run it again after the fixtures change; the files of a target
that a fuzz run reported are kept beside them as regressions (names starting with "finding-").
"""
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PKI = os.path.join(ROOT, "tests", "fixtures", "pki")
sys.path.insert(0, os.path.join(ROOT, "servicoRef"))
from referencia import json_cliente  # noqa: E402


def fixture(name):
    with open(os.path.join(PKI, name), "rb") as f:
        return f.read()


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pem_body(pem):
    lines = [l for l in pem.decode().splitlines() if l and not l.startswith("-----")]
    return base64.b64decode("".join(lines))


def hash_id(index, value):
    # TDataEncryptDecrypt::ComputeHashID: MD5 of "ID<index>" and the value, upper-case hex.
    return hashlib.md5(b"ID%d" % index + value).hexdigest().upper()


def responses():
    """Answers of the service as its encoder writes them."""
    ids = [hash_id(0, b"valor-um"), hash_id(1, b"valor-dois")]
    sig = base64.b64encode(bytes(range(64))).decode()
    cert = base64.b64encode(pem_body(fixture("ee2048.pem"))).decode()
    return {
        "token": json_cliente.envelope(200, content="tok-desktop-1"),
        "devicecode": json_cliente.envelope(200, content={"code": "ABCD1234", "expiresIn": "2026-12-13T22:00:00Z",
                                                          "pollingInterval": 2}),
        "poll-pending": json_cliente.envelope(200, content={"status": 0}),
        "poll-approved": json_cliente.envelope(200, content={"status": 3, "accessToken": "acc-xyz",
                                                             "expiresIn": "2026-12-13T22:00:00Z",
                                                             "expiresInSeconds": 3600}),
        "signatures": json_cliente.envelope(200, content={"signatures": [{"id": ids[0], "raw_signature": sig},
                                                                         {"id": ids[1], "raw_signature": sig}]}),
        "certificates": json_cliente.envelope(200, content=[{"content": cert, "certificateAuthorityId": 3}]),
        "devices": json_cliente.envelope(200, content=[{"id": 1, "name": "Telefone"}, {"id": 2, "name": "Outro"}]),
        "version-none": json_cliente.envelope(204, "Nenhuma atualização disponível."),
        "refused": json_cliente.envelope(403, "O certificado está desabilitado e não pode ser usado."),
        "status-text": b'{"status":"abc","message":"x"}',
        "no-status": b'{"message":"sem status"}',
    }


def main():
    answers = responses()
    for name, body in answers.items():
        write("TNRConexResponseFuzz", name, body)
        # The first byte chooses the mode of the JSON target: 0 plain, 1 escaped, 2 from "{".
        write("TPlatStringJSONFuzz", name, b"\x00" + body)
    write("TPlatStringJSONFuzz", "escaped", b"\x01" + answers["devicecode"])
    write("TPlatStringJSONFuzz", "find-brace", b"\x02" + b"ok" + answers["refused"])
    write("TPlatStringJSONFuzz", "array-nested", b'\x00[{"a":1,"b":[{"c":"d"}]},{"e":{"f":null}}]')
    write("TPlatStringJSONFuzz", "escapes", b'\x00{"a\\"b":"x\\\\y\\"z","n": 5 ,"t":true}')
    # Legal JSON once read wrongly: a number with a blank behind it, escaped slashes in a
    # signature, \u escapes (surrogates, alone and in pairs), and a title of the code page.
    write("TPlatStringJSONFuzz", "number-blank", b'\x00{"status":200 ,"content":{"pollingInterval":2 }}')
    write("TPlatStringJSONFuzz", "escaped-slash", b'\x00{"raw_signature":"+\\/+\\/\\/\\/\\/\\/AQI="}')
    write("TPlatStringJSONFuzz", "unicode-escapes", b'\x00{"a":"\\u00e7\\ud83d\\ude00\\ud83d x\\u20ac"}')
    write("TPlatStringJSONFuzz", "title-cp1252", b'\x01{"applicationName":"\x93Relat\xf3rio\x94 \x96 \x80"}')
    write("TNRConexResponseFuzz", "number-blank", b'{"status":200 ,"message":"ok","content":"x"}')
    write("TNRConexResponseFuzz", "escaped-slash",
          b'{"status":200,"content":{"signatures":[{"id":"%s","raw_signature":"+\\/+\\/\\/\\/\\/\\/AQI="}]}}'
          % hash_id(0, b"valor-um").encode())

    # The certificate loader: the first byte is the form (0 PKCS#12, 1 PKCS#7 PEM, 2 PKCS#7 DER,
    # 3 X.509 PEM or Base64, 4 X.509 DER, 5 left to the loader).
    cert = "TCertificateFuzz"
    write(cert, "p12-password", b"\x00" + fixture("ee2048.p12"))
    write(cert, "p12-nopass", b"\x00" + fixture("ee3072-nopass.p12"))
    write(cert, "p7-pem", b"\x01" + fixture("bundle.p7b.pem"))
    write(cert, "p7-der", b"\x02" + fixture("bundle.p7b.der"))
    write(cert, "x509-pem", b"\x03" + fixture("ee1536.pem"))
    write(cert, "x509-base64", b"\x03" + base64.b64encode(pem_body(fixture("root.pem"))))
    write(cert, "x509-der", b"\x04" + fixture("ee2048.cer"))
    write(cert, "any-pem", b"\x05" + fixture("inter.pem"))

    tlv = "TArvoTLVFuzz"
    write(tlv, "cert", fixture("ee2048.cer"))
    write(tlv, "issuer", fixture("ee2048.issuer.der"))
    write(tlv, "subject", fixture("ee2048.subject.der"))
    write(tlv, "pkcs7", fixture("bundle.p7b.der"))
    write(tlv, "long-tag", bytes([0x9F, 0x81, 0x02, 0x02, 0xAB, 0xCD, 0x30, 0x03, 0x02, 0x01, 0x05]))
    write(tlv, "long-length", bytes([0x04, 0x81, 0x03, 1, 2, 3, 0x30, 0x82, 0x00, 0x03, 0x05, 0x01, 0x00]))
    write(tlv, "indefinite-length", bytes([0x02, 0x01, 0x05, 0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00]))

    b64 = "TPlatHASHFuzz"
    write(b64, "pem-lines", b"".join(l + b"\n" for l in fixture("ee1536.pem").splitlines()[1:6]))
    write(b64, "padded", b"QUJD\r\nREU=")
    write(b64, "hex", b"00ff7F80aBcD")
    write(b64, "bytes", bytes(range(256)))

    # The byte buffer: operations and their arguments (see the target).
    mem = "TArvoMemoryFuzz"
    write(mem, "add-insert-delete", bytes([0, 5, 0]) + b"aabbc" + bytes([3, 2, 3]) + b"xyz" + bytes([6, 1, 2, 7, 1, 0]) + b"ab")
    write(mem, "self", bytes([0, 8, 0]) + b"abcdefgh" + bytes([8, 2, 4, 9, 1, 3, 5, 11, 2, 5, 10, 6, 0]) + b"wide\xe7!")
    write(mem, "mask", bytes([5, 4, 3]) + b"dataKEY" + bytes([1, 3, 0]) + b"\x01\x02\x03" + bytes([4, 1, 0x82]) + b"pq")

    mask = "PlatMaskFuzz"
    for i, seed in enumerate([bytes(range(0, 200, 3)), bytes([0, 3, 1, 3, 0, 2, 1, 1, 2, 5] * 8),
                              b"\x00\x03" + bytes([1, 0, 3, 1, 0, 0, 2, 2, 1, 4, 3] * 10)]):
        write(mask, "gen-%d" % i, seed)
    # An address inside a JSON text, its "?" and "&" written as escapes.
    write(mask, "query-escaped", b'{"url":"https://h/cb\\u003fa=1\\u0026code=SECRET\\u0026dna=X"}')

    # The public-key blob of the fixture's 2048-bit key, and one a byte too long.
    blob = "TNRPublicKeyBlobFuzz"
    modulus = read_modulus(pem_body(fixture("ee2048.pem")))
    header = struct.pack("<BBHII", 6, 2, 0, 0xA400, 0x31415352) + struct.pack("<II", len(modulus) * 8, 65537)
    write(blob, "ee2048", header + modulus[::-1])
    write(blob, "too-long", header + modulus[::-1] + b"\x00")
    write(blob, "short", header[:19])

    # The publisher check: a small program signed by the fixture's 2048-bit certificate (the
    # target's pin) with each image digest, and unsigned.
    auth = "TAuthenticodeFuzz"
    program = tiny_pe()
    write(auth, "unsigned", program)
    for digest in ("sha256", "sha1"):
        write(auth, "signed-" + digest, signed(program, digest))


def tiny_pe():
    """A 1 KiB PE32+ program: headers and one section whose code returns 0."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x0022)
    opt = bytearray(240)
    struct.pack_into("<HBBIIIII", opt, 0, 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000)
    struct.pack_into("<QII", opt, 24, 0x140000000, 0x1000, 0x200)
    struct.pack_into("<HHHHHHI", opt, 40, 6, 0, 0, 0, 6, 0, 0)
    struct.pack_into("<IIIHH", opt, 56, 0x2000, 0x200, 0, 3, 0x8160)
    struct.pack_into("<QQQQII", opt, 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(opt) + section
    code = b"\x31\xC0\xC3"
    return headers + bytes(0x200 - len(headers)) + code + bytes(0x200 - len(code))


def signed(program, digest):
    """The program signed with osslsigncode by pki/ee2048.p12."""
    with tempfile.TemporaryDirectory() as work:
        source, target = os.path.join(work, "in.exe"), os.path.join(work, "out.exe")
        with open(source, "wb") as f:
            f.write(program)
        subprocess.run(["osslsigncode", "sign", "-pkcs12", os.path.join(PKI, "ee2048.p12"), "-pass", "senha-teste",
                        "-h", digest, "-n", "Orbel", "-in", source, "-out", target],
                       check=True, stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()


def read_modulus(der):
    """The RSA modulus of a certificate, by walking its DER (SubjectPublicKeyInfo's BIT STRING)."""
    def tlv(data, at):
        tag = data[at]
        length = data[at + 1]
        at += 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(data[at:at + n], "big")
            at += n
        return tag, data[at:at + length], at + length

    _, cert, _ = tlv(der, 0)
    _, tbs, _ = tlv(cert, 0)
    at = 0
    fields = []
    while at < len(tbs):
        tag, value, at = tlv(tbs, at)
        fields.append((tag, value))
    if fields[0][0] == 0xA0:  # version
        fields = fields[1:]
    spki = fields[5][1]
    _, _, at = tlv(spki, 0)  # algorithm
    _, bits, _ = tlv(spki, at)
    _, rsa, _ = tlv(bits[1:], 0)
    _, n, _ = tlv(rsa, 0)
    return n.lstrip(b"\x00")


if __name__ == "__main__":
    main()
