#!/usr/bin/env python3
"""Reference cloud service of Orbel (edition Mirex), on loopback, for development and tests.

    python3 servicoRef/servico.py --state DIR [--port N] [--auto-approve] [--demo] [--verbose]

Prints one line "READY port=N ca=PATH" once it listens and runs until it receives SIGTERM
or SIGINT. <DIR>/state.json holds the port, the CA file and the admin token of the run.
"""

import argparse
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from referencia.arquivos import UnsafeStateFolder, default_state_dir  # noqa: E402
from referencia.servidor import ServicoReferencia  # noqa: E402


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
    args = parser.parse_args(argv)

    servico = ServicoReferencia(args.state, args.port, args.auto_approve, args.verbose, args.demo)
    try:
        servico.start()
    except UnsafeStateFolder as exc:
        print("servico: %s" % exc, file=sys.stderr)
        return 2
    finished = threading.Event()

    def ask_stop(signum, frame):
        finished.set()

    signal.signal(signal.SIGTERM, ask_stop)
    signal.signal(signal.SIGINT, ask_stop)
    print("READY port=%d ca=%s" % (servico.port, servico.ca_file), flush=True)
    while not finished.wait(1.0):
        pass
    servico.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
