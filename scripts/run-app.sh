#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it against the
# local demo gateway.
#
# With a desktop (DISPLAY or WAYLAND_DISPLAY set) the window stays open until
# you close it. Without one, the app runs on a private virtual display: the
# script waits for its window, saves a screenshot to artifacts/screenshot.png
# and stops the app. The demo gateway is stopped in both cases.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

# The same tree and build type as scripts/test-all.sh, so the two commands
# share one build instead of rebuilding each other's.
build=${TAMZO_BUILD_ROOT:-$root}/build
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=$root
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMZO_GUI=ON -DTAMZO_TESTS=ON
fi
ninja -C "$build" -j "$(nproc)" tamzo-desktop tamzo-demo-gateway

app=$build/src/tamzo-desktop
gateway=$build/tests/support/tamzo-demo-gateway

run=$(mktemp -d "${TMPDIR:-/tmp}/tamzo-run.XXXXXX")
chmod 700 "$run"
gateway_pid=
stop_gateway() {
  if [ -n "$gateway_pid" ] && kill -0 "$gateway_pid" 2>/dev/null; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  gateway_pid=
  rm -rf "$run"
}
trap stop_gateway EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The gateway's standard error stays on this terminal: it prints there what it
# would e-mail (registration codes, password-reset links).
"$gateway" --ca-out "$run/gateway-ca.pem" >"$run/gateway.out" &
gateway_pid=$!
origin=
for _ in $(seq 1 200); do
  origin=$(grep -m1 '^https://' "$run/gateway.out" 2>/dev/null || true)
  [ -n "$origin" ] && break
  kill -0 "$gateway_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$origin" ]; then
  echo "run-app: the demo gateway did not start" >&2
  exit 1
fi
echo "run-app: demo gateway at $origin"

export MSG_TAURI_GATEWAY_ORIGIN=$origin
export MSG_TAURI_GATEWAY_CA_FILE=$run/gateway-ca.pem
if [ -f "${XDG_CONFIG_HOME:-$HOME/.config}/ru.tamzo.desktop/gateway-origin" ]; then
  echo "run-app: note: ${XDG_CONFIG_HOME:-$HOME/.config}/ru.tamzo.desktop/gateway-origin exists and wins over the demo gateway" >&2
fi

show=(bash "$root/scripts/show-app.sh" "$app")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  show=(bash "$root/scripts/with-display.sh" -- "${show[@]}" --screenshot "$root/artifacts/screenshot.png")
fi
# Without a session bus there is no keychain: give the app a private bus with
# an unlocked keyring of its own, so that "remember me" works for this run.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  keep=(env)
  [ -n "${DISPLAY:-}" ] && keep+=("DISPLAY=$DISPLAY")
  [ -n "${WAYLAND_DISPLAY:-}" ] && keep+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-}")
  show=(sh "$root/tests/session/with_keyring.sh" -- "${keep[@]}" "${show[@]}")
fi

status=0
"${show[@]}" || status=$?
exit "$status"
