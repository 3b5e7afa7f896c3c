"""Reference implementation of the Orbel (edition Mirex) cloud service, for development and tests.

Only the Python standard library and the openssl command are used.
"""

PRODUCT = "Orbel"
EDITION = "Mirex"

# Host names of the edition's service in each environment (production, homologation,
# development); the TLS certificate of the reference service names all of them.
SERVICE_HOSTS = (
    "mirex.orbelnet.example",
    "mirex-homologacao.orbelnet.example",
    "mirex-desenv.orbelnet.example",
)
LOCAL_NAMES = ("localhost",)
LOCAL_ADDRESSES = ("127.0.0.1",)
