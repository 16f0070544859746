#!/bin/sh
# Runs a command against a private, headless PulseAudio server with no sound
# hardware: a null sink and nothing else, in throw-away folders, so the user's
# own sound server and settings are never touched. The command finds the
# server through XDG_RUNTIME_DIR (as libpulse and pactl do) and may load its
# own sources with pactl (module-pipe-source for known samples). The server
# is stopped, and its folders removed, when the command ends.
#
#   with_pulseaudio.sh [--] command [arguments...]
#
# The command sees TAMZO_PULSE_DIR, a private folder for its FIFOs.
set -eu

if [ "${1:-}" = "--" ]; then
  shift
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--] command [arguments...]" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tamzo-pulse.XXXXXX")
chmod 700 "$root"
mkdir -m 700 "$root/runtime" "$root/home" "$root/work"
export XDG_RUNTIME_DIR="$root/runtime"
# The server keeps its cookie and state under HOME.
export HOME="$root/home"
export TAMZO_PULSE_DIR="$root/work"
unset PULSE_SERVER PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS DISPLAY

stop_server() {
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
    kill "$pid" 2>/dev/null || true
    # Bounded wait for our server (and only ours) to be gone.
    timeout 10 tail --pid="$pid" -s 0.1 -f /dev/null || true
  fi
  rm -rf "$root"
}
trap stop_server EXIT
trap 'exit 1' INT TERM

# --daemonize=yes returns only once the server is ready to take clients; the
# pid file in the private runtime folder is how it is stopped again.
if ! pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disallow-exit \
    --log-target="file:$root/pulse.log" \
    -L module-native-protocol-unix -L "module-null-sink sink_name=silent"; then
  echo "with_pulseaudio.sh: the PulseAudio server did not start" >&2
  cat "$root/pulse.log" >&2 2>/dev/null || true
  exit 1
fi

status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -f "$root/pulse.log" ]; then
  echo "with_pulseaudio.sh: server log:" >&2
  grep -v '^W: ' "$root/pulse.log" >&2 || true
fi
exit "$status"
