#!/usr/bin/env bash
# Starts or stops the local reference service for the tests and the main job:
#   tools/service.sh start STATE_DIR [extra service options...]   (waits until it listens)
#   tools/service.sh stop STATE_DIR
# STATE_DIR/state.json then holds the port, the CA file and the admin token.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ACTION="${1:?start or stop}"
STATE="${2:?state dir}"
shift 2
mkdir -p "$STATE"
PIDFILE="$STATE/servico.pid"

stop() {
  if [ -f "$PIDFILE" ]; then
    kill "$(cat "$PIDFILE")" 2>/dev/null || true
    rm -f "$PIDFILE"
  fi
}

case "$ACTION" in
  stop) stop ;;
  start)
    stop
    rm -f "$STATE/ready.log"
    nohup python3 "$ROOT/servicoRef/servico.py" --state "$STATE" "$@" >"$STATE/ready.log" 2>"$STATE/servico.err" </dev/null &
    echo $! >"$PIDFILE"
    for _ in $(seq 1 300); do
      if grep -q '^READY' "$STATE/ready.log" 2>/dev/null; then
        grep '^READY' "$STATE/ready.log"
        exit 0
      fi
      kill -0 "$(cat "$PIDFILE")" 2>/dev/null || break
      sleep 0.1
    done
    echo "the reference service did not start:" >&2
    cat "$STATE/servico.err" >&2
    stop
    exit 1
    ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
