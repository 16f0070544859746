#!/usr/bin/env bash
# Runs the application on the current display.
#
#   show-app.sh APP                         run until the window is closed
#   show-app.sh APP --screenshot FILE       wait for the window, save a
#                                           screenshot of the screen to FILE,
#                                           then stop the app
set -euo pipefail

app=$1
shift
screenshot=
if [ "${1:-}" = "--screenshot" ]; then
  screenshot=$2
fi

if [ -z "$screenshot" ]; then
  exec "$app"
fi

log=$(mktemp "${TMPDIR:-/tmp}/tamzo-app-log.XXXXXX")
"$app" >"$log" 2>&1 &
app_pid=$!
stop_app() {
  if kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$app_pid" 2>/dev/null || true
  fi
  wait "$app_pid" 2>/dev/null || true
}
trap 'stop_app; rm -f "$log"' EXIT

# xdotool matches window names in the locale's encoding: the title is UTF-8.
if ! window=$(LC_ALL=C.UTF-8 timeout 60 xdotool search --sync --onlyvisible --name 'Тамзо' | head -n 1) || [ -z "$window" ]; then
  echo "show-app: no window appeared within 60 s" >&2
  kill -0 "$app_pid" 2>/dev/null || echo "show-app: the app exited early" >&2
  sed 's/^/  app: /' "$log" >&2
  exit 1
fi

# A mapped window is not yet a painted page: the web process paints a while
# later, and until then the window shows one plain colour. Wait (bounded)
# until it shows more than one, then until two screenshots of the screen in a
# row are the same.
mkdir -p "$(dirname "$screenshot")"
painted() { [ "$(timeout 3 import -window "$window" png:- 2>/dev/null | convert png:- -format '%k' info: 2>/dev/null)" -gt 1 ] 2>/dev/null; }
shown=
start=$SECONDS
while [ $((SECONDS - start)) -lt 30 ] && kill -0 "$app_pid" 2>/dev/null; do
  if painted; then
    shown=1
    break
  fi
  sleep 0.5
done
if [ -z "$shown" ] && kill -0 "$app_pid" 2>/dev/null; then
  echo "show-app: the window still showed one plain colour 30 s after it appeared" >&2
fi
shot() { import -window root "$screenshot.tmp.png" && md5sum <"$screenshot.tmp.png"; }
current=$(shot)
previous=
for _ in $(seq 1 20); do
  [ "$current" = "$previous" ] && break
  previous=$current
  sleep 0.5
  current=$(shot)
done
mv "$screenshot.tmp.png" "$screenshot"
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "show-app: the app exited while being shown" >&2
  sed 's/^/  app: /' "$log" >&2
  exit 1
fi
echo "run-app: screenshot saved to $screenshot"
