#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Тамзо Desktop
# needs. Quick when all of them are already there: apt is not touched then.
# Runs as root (or through sudo when it is available).
set -euo pipefail

packages=(
  # Toolchain and build
  build-essential cmake ninja-build pkg-config git ca-certificates ccache lld
  clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format-14
  # Libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libboost1.81-dev nlohmann-json3-dev libssl-dev openssl
  libidn2-dev libsecret-1-dev libnotify-dev libpulse-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Keychain, notifications and audio services for the app and its tests
  gnome-keyring libsecret-tools dbus dbus-x11 at-spi2-core libglib2.0-bin
  pulseaudio pulseaudio-utils
  # Headless display, window manager, screenshots, text that renders
  xvfb xauth x11-utils xfwm4 xdotool wmctrl imagemagick fonts-dejavu-core
  # End-to-end and page tests
  webkit2gtk-driver python3 python3-selenium python3-pytest python3-pytest-timeout nodejs
  # Opening saved attachments in the default application (xdg-open, and the
  # file type detection it relies on outside a known desktop)
  xdg-utils file
  # Process tools the scripts use (pgrep, kill)
  procps
  # desktop-file-validate, for the installed desktop entry
  desktop-file-utils
)

# Some Node.js builds bring npm along; Debian's own has it as a package of its own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

# One dpkg-query for the whole list; a package it does not know prints nothing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  grep -qx "$package installed" <<<"$installed" || missing+=("$package")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root (or install sudo)" >&2; exit 1; }
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update
# The whole set, not just what was missing, so that versions move together.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
