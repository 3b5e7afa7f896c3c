"""Keys and certificates of the reference service, made with the openssl command.

Two independent hierarchies live in the state folder:
- tls/: a development CA and the server certificate of the HTTPS endpoint;
- pki/: the signing hierarchy (root, intermediate) and the users' end-entity keys and
  certificates whose private operations the service performs.
"""

import base64
import os
import re
import secrets
import subprocess

OPENSSL_TIMEOUT_S = 60

_CONFIG = """\
# Written by the reference service; rewritten at every start.
[req]
distinguished_name = req_dn
string_mask = utf8only
utf8 = yes

[req_dn]

[ext_tls_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ext_tls_server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
subjectAltName = {san}

[ext_root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ext_intermediate]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer

[ext_user]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage = clientAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
"""

ROOT_SUBJECT = (("C", "BR"), ("O", "Mirex"), ("OU", "Orbel Nuvem"), ("CN", "Orbel Mirex Raiz de Desenvolvimento"))
INTERMEDIATE_SUBJECT = (("C", "BR"), ("O", "Mirex"), ("OU", "Orbel Nuvem"), ("CN", "Orbel Mirex AC de Assinatura"))
TLS_CA_SUBJECT = (("O", "Mirex"), ("CN", "Orbel Mirex CA TLS de Desenvolvimento"))
TLS_SERVER_SUBJECT = (("O", "Mirex"), ("CN", "mirex.orbelnet.example"))

KEY_SIZES = (1024, 2048, 3072, 4096)

SERIAL_BYTES = 16
# A certificate's serial number takes at most 20 octets in its DER form (sign byte included).
MAX_SERIAL_DER_OCTETS = 20
_SERIAL_TEXT = re.compile(r"(?:[0-9A-F]{2})+")
_HEX_TEXT = re.compile(r"[0-9A-Fa-f]+")


class OpenSSLError(RuntimeError):
    pass


def run_openssl(args, cwd=None):
    """Runs the openssl command; returns its standard output, raises OpenSSLError on failure."""
    try:
        proc = subprocess.run(["openssl"] + list(args), cwd=cwd, capture_output=True,
                              timeout=OPENSSL_TIMEOUT_S, check=False)
    except (OSError, subprocess.TimeoutExpired) as exc:
        raise OpenSSLError("openssl %s: %s" % (args[0], exc)) from exc
    if proc.returncode != 0:
        raise OpenSSLError("openssl %s failed: %s" % (
            " ".join(args), proc.stderr.decode("utf-8", "replace").strip()))
    return proc.stdout


def subject_text(pairs):
    """The -subj form of a name; '/', '+', '=' and backslash inside values are escaped."""
    parts = []
    for key, value in pairs:
        value = re.sub(r"([/+=\\])", r"\\\1", value)
        parts.append("%s=%s" % (key, value))
    return "/" + "/".join(parts)


def serial_text_ok(text):
    """True when `text` is a serial number as the clients write it: the big-endian magnitude,
    two upper-case hexadecimal digits per byte (so a first byte below 0x10 starts with "0"),
    without a leading zero byte; a serial with its high bit set is written without the 00 sign
    byte of its DER form."""
    return isinstance(text, str) and _SERIAL_TEXT.fullmatch(text) is not None and not text.startswith("00")


def serial_der_octets(text):
    """Length of the DER INTEGER content of a serial given as its magnitude text."""
    magnitude = bytes.fromhex(text)
    return len(magnitude) + (1 if magnitude[0] & 0x80 else 0)


def random_serial_hex():
    """A random 16-byte serial in the clients' text form. Its first byte is any of 01..FF:
    about half the serials have the high bit set (their DER form then starts with 00) and some
    start with the digit 0."""
    first = 1 + secrets.randbelow(0xFF)
    return ("%02X" % first) + secrets.token_hex(SERIAL_BYTES - 1).upper()


def canonical_serial(text):
    """The clients' text form of a serial given in hexadecimal of any letter case, with or
    without leading zeros (for people typing admin commands; the contract takes only the
    clients' form)."""
    if not isinstance(text, str) or _HEX_TEXT.fullmatch(text) is None:
        raise ValueError("not hexadecimal: %r" % (text,))
    value = int(text, 16)
    length = max(1, (value.bit_length() + 7) // 8)
    return value.to_bytes(length, "big").hex().upper()


def write_config(path, san):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(_CONFIG.format(san=san))
    os.replace(tmp, path)


def make_key(path, bits):
    run_openssl(["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits, "-out", path])
    os.chmod(path, 0o600)


def make_self_signed(config, key, cert, subject, section, days):
    run_openssl(["req", "-config", config, "-x509", "-new", "-key", key, "-out", cert, "-utf8",
                 "-subj", subject_text(subject), "-days", str(days), "-sha256",
                 "-set_serial", "0x" + random_serial_hex(), "-extensions", section])


def sign_request(config, key, cert, subject, ca_cert, ca_key, section, days, serial_hex):
    csr = cert + ".csr"
    try:
        run_openssl(["req", "-config", config, "-new", "-key", key, "-out", csr, "-utf8",
                     "-subj", subject_text(subject)])
        run_openssl(["x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                     "-set_serial", "0x" + serial_hex, "-days", str(days), "-sha256",
                     "-extfile", config, "-extensions", section, "-out", cert])
    finally:
        if os.path.exists(csr):
            os.remove(csr)


def cert_ok(cert, ca_file, seconds=86400):
    """True when the certificate verifies against the CA and stays valid for `seconds`."""
    try:
        run_openssl(["verify", "-CAfile", ca_file, cert])
        run_openssl(["x509", "-in", cert, "-noout", "-checkend", str(seconds)])
    except OpenSSLError:
        return False
    return True


def der_base64(cert):
    """The certificate's DER encoding as bare Base64 on one line (no markers, no line breaks)."""
    der = run_openssl(["x509", "-in", cert, "-outform", "DER"])
    return base64.b64encode(der).decode("ascii")


def rsa_private_numbers(key):
    """(n, d) of an RSA private key, read from the openssl text dump."""
    text = run_openssl(["pkey", "-in", key, "-noout", "-text"]).decode("ascii", "replace")
    fields = {}
    current = None
    for line in text.splitlines():
        if line[:1].isspace():
            if current is not None:
                fields[current] += line.strip().replace(":", "")
            continue
        match = re.match(r"^([A-Za-z0-9]+):\s*$", line)
        current = match.group(1) if match else None
        if current is not None:
            fields[current] = ""
    try:
        return int(fields["modulus"], 16), int(fields["privateExponent"], 16)
    except (KeyError, ValueError) as exc:
        raise OpenSSLError("cannot read the RSA numbers of %s" % key) from exc


def raw_private_operation(n, d, block):
    """m^d mod n on a block of exactly the key's length; no padding is added or checked."""
    size = (n.bit_length() + 7) // 8
    if len(block) != size:
        raise ValueError("block of %d bytes for a key of %d bytes" % (len(block), size))
    value = int.from_bytes(block, "big")
    if value >= n:
        raise ValueError("block is not smaller than the modulus")
    return pow(value, d, n).to_bytes(size, "big")


class TlsFiles:
    """Development CA and server certificate of the HTTPS endpoint, under <state>/tls/."""

    def __init__(self, folder, dns_names, ip_addresses):
        self.folder = folder
        self.ca_file = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        self.cert_file = os.path.join(folder, "server.pem")
        self.key_file = os.path.join(folder, "server.key")
        self.config = os.path.join(folder, "openssl.cnf")
        self.names_file = os.path.join(folder, "server-names.txt")
        self.san = ",".join(["DNS:" + n for n in dns_names] + ["IP:" + a for a in ip_addresses])

    def ensure(self):
        """Creates what is missing; keeps a CA that is present and still valid."""
        os.makedirs(self.folder, exist_ok=True)
        write_config(self.config, self.san)
        created_ca = False
        if not (os.path.exists(self.ca_file) and os.path.exists(self.ca_key)
                and cert_ok(self.ca_file, self.ca_file, 30 * 86400)):
            make_key(self.ca_key, 2048)
            make_self_signed(self.config, self.ca_key, self.ca_file, TLS_CA_SUBJECT, "ext_tls_ca", 3650)
            created_ca = True
        names = ""
        if os.path.exists(self.names_file):
            with open(self.names_file, encoding="utf-8") as fh:
                names = fh.read().strip()
        if (created_ca or names != self.san or not os.path.exists(self.key_file)
                or not os.path.exists(self.cert_file) or not cert_ok(self.cert_file, self.ca_file)):
            make_key(self.key_file, 2048)
            sign_request(self.config, self.key_file, self.cert_file, TLS_SERVER_SUBJECT,
                         self.ca_file, self.ca_key, "ext_tls_server", 825, random_serial_hex())
            with open(self.names_file, "w", encoding="utf-8") as fh:
                fh.write(self.san + "\n")
        return self


class SigningHierarchy:
    """Root and intermediate CA of the users' certificates, and the users' keys, under <state>/pki/."""

    def __init__(self, folder):
        self.folder = folder
        self.users = os.path.join(folder, "usuarios")
        self.config = os.path.join(folder, "openssl.cnf")
        self.root_key = os.path.join(folder, "raiz.key")
        self.root_cert = os.path.join(folder, "raiz.pem")
        self.inter_key = os.path.join(folder, "intermediaria.key")
        self.inter_cert = os.path.join(folder, "intermediaria.pem")
        self.root_b64 = None
        self.inter_b64 = None

    def ensure(self):
        os.makedirs(self.users, exist_ok=True)
        write_config(self.config, "DNS:unused.invalid")
        new_root = False
        if not (os.path.exists(self.root_key) and os.path.exists(self.root_cert)
                and cert_ok(self.root_cert, self.root_cert, 30 * 86400)):
            make_key(self.root_key, 2048)
            make_self_signed(self.config, self.root_key, self.root_cert, ROOT_SUBJECT, "ext_root", 3650)
            new_root = True
        if new_root or not (os.path.exists(self.inter_key) and os.path.exists(self.inter_cert)
                            and cert_ok(self.inter_cert, self.root_cert, 30 * 86400)):
            make_key(self.inter_key, 2048)
            sign_request(self.config, self.inter_key, self.inter_cert, INTERMEDIATE_SUBJECT,
                         self.root_cert, self.root_key, "ext_intermediate", 3000, random_serial_hex())
        self.root_b64 = der_base64(self.root_cert)
        self.inter_b64 = der_base64(self.inter_cert)
        return self

    def issue_user(self, subject_cn, bits=2048, days=365, organization="Mirex", serial=None):
        """Creates a key and an end-entity certificate signed by the intermediate, with the given
        serial (the clients' text form) or a random one. Returns (serial, key file, certificate file)."""
        if bits not in KEY_SIZES:
            raise ValueError("unsupported key size %r" % (bits,))
        if serial is None:
            serial = random_serial_hex()
        elif not serial_text_ok(serial) or serial_der_octets(serial) > MAX_SERIAL_DER_OCTETS:
            raise ValueError("serial %r is not in the clients' form or too long" % (serial,))
        key = os.path.join(self.users, serial + ".key")
        cert = os.path.join(self.users, serial + ".pem")
        make_key(key, bits)
        subject = (("C", "BR"), ("O", organization), ("OU", "Orbel Nuvem"), ("CN", subject_cn))
        sign_request(self.config, key, cert, subject, self.inter_cert, self.inter_key,
                     "ext_user", days, serial)
        return serial, key, cert
