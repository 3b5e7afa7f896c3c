#!/usr/bin/env python3
"""Reference cloud service of Orbel (edition Mirex), on loopback, for development and tests.

    python3 servicoRef/servico.py --state DIR [--port N] [--auto-approve] [--demo] [--verbose] [--mail-sink]

Prints one line "READY port=N ca=PATH" (with " smtp_port=M smtp_plain_port=P" when the mail sinks run) once it listens and runs until it
receives SIGTERM or SIGINT. <DIR>/state.json holds the port, the CA file and the admin token of the run.
"""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from referencia.arquivos import UnsafeStateFolder, default_state_dir, write_private  # noqa: E402
from referencia.correio import CaixaCorreio  # noqa: E402
from referencia.servidor import ServicoReferencia  # noqa: E402


def add_to_state(state_file, members):
    """Adds members to the run's state.json, keeping it readable by its owner only."""
    with open(state_file, encoding="utf-8") as fh:
        state = json.load(fh)
    state.update(members)
    write_private(state_file, json.dumps(state, indent=1).encode("utf-8"))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Orbel Mirex reference service (loopback only)")
    parser.add_argument("--state", default=default_state_dir(),
                        help="state folder: CA, keys, data.json, state.json (default: %(default)s)")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (default 0: any free port)")
    parser.add_argument("--auto-approve", action="store_true",
                        help="authorization requests are approved at their first poll")
    parser.add_argument("--demo", action="store_true",
                        help="create the account 'demo' (device, certificate) and associate every computer with it")
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    parser.add_argument("--mail-sink", action="store_true",
                        help="also run an SMTP sink (STARTTLS, AUTH) that records messages in <state>/correio/, "
                             "and one that never offers STARTTLS, recording in <state>/correio-sem-tls/")
    args = parser.parse_args(argv)

    servico = ServicoReferencia(args.state, args.port, args.auto_approve, args.verbose, args.demo)
    try:
        servico.start()
    except UnsafeStateFolder as exc:
        print("servico: %s" % exc, file=sys.stderr)
        return 2
    sinks = []
    ready = "READY port=%d ca=%s" % (servico.port, servico.ca_file)
    if args.mail_sink:
        sink = CaixaCorreio(os.path.join(servico.state_dir, "correio"), servico.tls.cert_file,
                            servico.tls.key_file).start()
        plain = CaixaCorreio(os.path.join(servico.state_dir, "correio-sem-tls"), servico.tls.cert_file,
                             servico.tls.key_file, offer_starttls=False).start()
        sinks = [sink, plain]
        add_to_state(servico.state_file, {"smtp_port": sink.port, "mail_dir": sink.folder,
                                          "smtp_plain_port": plain.port, "mail_plain_dir": plain.folder})
        ready += " smtp_port=%d smtp_plain_port=%d" % (sink.port, plain.port)
    finished = threading.Event()

    def ask_stop(signum, frame):
        finished.set()

    signal.signal(signal.SIGTERM, ask_stop)
    signal.signal(signal.SIGINT, ask_stop)
    print(ready, flush=True)
    while not finished.wait(1.0):
        pass
    for sink in sinks:
        sink.stop()
    servico.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
