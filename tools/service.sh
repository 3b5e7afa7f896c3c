#!/usr/bin/env bash
# Starts or stops the local reference service for the tests and the main job:
#   tools/service.sh start STATE_DIR [extra service options...]   (waits until it listens)
#   tools/service.sh stop STATE_DIR
# STATE_DIR/state.json then holds the port, the CA file and the admin token. STATE_DIR is
# created with mode 0700; one that another user owns or may write into is refused.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ACTION="${1:?start or stop}"
STATE="${2:?state dir}"
shift 2
PIDFILE="$STATE/servico.pid"

# The same check as the service's own, before this script writes or reads anything there.
python3 - "$ROOT/servicoRef" "$STATE" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from referencia.arquivos import UnsafeStateFolder, ensure_private_folder
try:
    ensure_private_folder(sys.argv[2])
except UnsafeStateFolder as exc:
    sys.exit("service.sh: %s" % exc)
EOF

stop() {
  if [ -f "$PIDFILE" ]; then
    local pid args=""
    pid="$(cat "$PIDFILE")"
    # Only the service this script started: a stale number may belong to another process by now.
    if [[ "$pid" =~ ^[0-9]+$ ]]; then
      args="$(ps -o args= -p "$pid" 2>/dev/null || true)"
    fi
    if [[ "$args" == *servicoRef/servico.py* ]]; then
      kill "$pid" 2>/dev/null || true
    fi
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
