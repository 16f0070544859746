#!/bin/sh
# Runs a command on a private D-Bus session bus with an unlocked gnome-keyring
# as the Secret Service, or with no Secret Service at all (--without-service).
# The bus activates nothing, so no second keyring daemon can appear, and the
# keyring lives in throw-away folders: the user's own keyring is never touched.
#
#   with_keyring.sh [--without-service] [--] command [arguments...]
#
# The command sees TAMZO_SECRET_SERVICE=running or absent. DISPLAY and
# WAYLAND_DISPLAY are cleared, so no keyring prompt can ever be shown: a caller
# that needs a display passes it back in (env DISPLAY=... command).
set -eu

mode=running
if [ "${1:-}" = "--without-service" ]; then
  mode=absent
  shift
fi
if [ "${1:-}" = "--" ]; then
  shift
fi
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--without-service] [--] command [arguments...]" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tamzo-keyring.XXXXXX")
# Covers the set-up only: exec below drops the trap, so the inner script
# removes the folders once the keyring daemon is gone.
trap 'rm -rf "$root"' EXIT INT TERM
chmod 700 "$root"
mkdir -m 700 "$root/data" "$root/runtime"

# Services started on the bus get the bus daemon's environment, so these must
# be set before the bus starts.
export XDG_DATA_HOME="$root/data"
export XDG_RUNTIME_DIR="$root/runtime"
export TAMZO_SECRET_SERVICE="$mode"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

cat > "$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# A fresh password for this run's keyring only.
TAMZO_KEYRING_PASS=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export TAMZO_KEYRING_PASS
export TAMZO_KEYRING_ROOT="$root"

exec dbus-run-session --config-file="$root/bus.conf" -- sh -c '
  set -u
  root=$TAMZO_KEYRING_ROOT
  unset TAMZO_KEYRING_ROOT
  daemon=
  if [ "$TAMZO_SECRET_SERVICE" = running ]; then
    printf %s "$TAMZO_KEYRING_PASS" |
      gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    # Wait, bounded, until the daemon owns its name on the bus.
    if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
      echo "with_keyring.sh: the Secret Service did not appear" >&2
      kill "$daemon" 2>/dev/null
      wait "$daemon" 2>/dev/null
      rm -rf "$root"
      exit 1
    fi
  fi
  unset TAMZO_KEYRING_PASS
  status=0
  "$@" || status=$?
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
  fi
  rm -rf "$root"
  exit "$status"
' with_keyring "$@"
