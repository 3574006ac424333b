#!/bin/sh
# Installs the Debian packages that building, playing and testing need.
# Quick and quiet when everything is already there.
set -eu
# What building and playing alone needs (sh scripts/install-deps.sh player),
# and everything the tests, the web player, the linters and the package
# checks need besides (no argument).
player="build-essential cmake libsdl2-dev libx11-dev"
packages="$player pkg-config zlib1g-dev libdeflate-dev libpng-dev clang clang-tidy clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev libgif-dev
  libimagequant-dev libsndfile1-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  xvfb xfonts-base xdotool x11-utils x11-apps ffmpeg python3 python3-pil procps
  emscripten chromium chromium-driver python3-selenium
  dpkg-dev lintian devscripts desktop-file-utils man-db xdg-utils shared-mime-info libglib2.0-bin
  bash-completion file appstream zenity tumbler dbus-daemon curl"
case "${1:-}" in
  player) packages=$player ;;
  "") ;;
  *)
    echo "usage: sh scripts/install-deps.sh [player]" >&2
    exit 2
    ;;
esac
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# npm brings the web page's zip library (scripts/build-web.sh); a Node.js that
# ships its own npm needs no other.
if [ -z "${1:-}" ] && ! command -v npm >/dev/null 2>&1; then
  missing="$missing npm"
fi
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
