#!/bin/sh
# Installs a build as a user would and checks what they get: the installed
# programs run from a temporary DESTDIR, the man pages render without a
# warning, the desktop entry validates, the file type is sniffed from the
# content, and the Debian package holds what it should. As root (under CI) it
# also installs the package with apt-get, uses it and removes it again.
#   sh scripts/check-install.sh [BUILD_DIR]   (a configured and built build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}
step() { echo "check-install: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# The files an install holds, below its prefix.
files="bin/tarnwick
bin/tarnwick-tool
share/applications/tarnwick.desktop
share/bash-completion/completions/tarnwick-tool
share/doc/tarnwick/changelog
share/doc/tarnwick/copyright
share/icons/hicolor/256x256/apps/tarnwick.png
share/icons/hicolor/48x48/apps/tarnwick.png
share/icons/hicolor/scalable/apps/tarnwick.svg
share/man/man1/tarnwick-tool.1
share/man/man1/tarnwick.1
share/mime/packages/tarnwick.xml
share/tarnwick/demo.fli"

# ---- cmake --install into a DESTDIR, with a prefix of its own ---------------
step "cmake --install into a DESTDIR"
DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/tarnwick >/dev/null
root="$scratch/root/opt/tarnwick"
(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/installed"
printf '%s\n' "$files" | LC_ALL=C sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/installed" || fail "the install does not hold the files it should"

step "the installed programs"
"$root/bin/tarnwick" >"$scratch/banner" || fail "tarnwick without arguments did not end with status 0"
[ "$(sed -n 5p "$scratch/banner")" = "Tarnwick φ Format: TARNWICK FILE.FLI " ] || fail "no banner from tarnwick"
[ "$("$root/bin/tarnwick-tool" --version)" = "tarnwick-tool $version" ] || fail "tarnwick-tool --version"
demo="$root/share/tarnwick/demo.fli"
out=$("$root/bin/tarnwick-tool" check "$demo") || fail "tarnwick-tool check on the installed demo: $out"
echo "$out" | grep -qx "$demo: ok" || fail "tarnwick-tool check on the installed demo: $out"
for size in 48 256; do
  file -b "$root/share/icons/hicolor/${size}x$size/apps/tarnwick.png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "the ${size}x$size icon is not a $size x $size RGBA PNG"
done

step "man pages"
for page in tarnwick tarnwick-tool; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man1/$page.1" 2>&1 >"$scratch/$page.txt") ||
    fail "man $page failed: $warnings"
  [ -z "$warnings" ] || fail "man $page warns: $warnings"
  grep -q "Tarnwick $version" "$scratch/$page.txt" || fail "man $page does not name version $version"
done
grep -q "tarnwick-tool raw a.fli | ffmpeg" "$scratch/tarnwick-tool.txt" || fail "man tarnwick-tool lacks the ffmpeg example"

step "desktop entry"
desktop-file-validate "$root/share/applications/tarnwick.desktop" || fail "desktop-file-validate"

step "bash completion"
# What completing the line's last word offers.
complete_line() {
  bash -c '. /usr/share/bash-completion/bash_completion; . "$1"
    COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$COMP_LINE"
    case $COMP_LINE in *" ") COMP_WORDS+=("") ;; esac
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tarnwick_tool; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    sh "$root/share/bash-completion/completions/tarnwick-tool" "$1"
}
mkdir -p "$scratch/complete/folder"
: >"$scratch/complete/a.fli"
: >"$scratch/complete/b.txt"
cd "$scratch/complete"
for case in "tarnwick-tool ch|check " "tarnwick-tool check --s|--strict " "tarnwick-tool info --|--help --json --rgb555 " "tarnwick-tool gif -|--dither --force --help --rgb555 -f -h " \
  "tarnwick-tool info |a.fli folder " "tarnwick-tool frames a.fli |folder "; do
  line=${case%%|*}
  want=${case#*|}
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || fail "bash completion of '$line' gave '$got', not '$want'"
done
cd - >/dev/null

step "file type by content"
mkdir -p "$scratch/xdg/mime/packages" "$scratch/files"
cp "$demo" "$scratch/files/anim.bin"
head -c 300 "$root/share/man/man1/tarnwick.1" >"$scratch/files/text.bin"
content_type() {
  XDG_DATA_HOME="$scratch/xdg" XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$1"
}
[ "$(content_type "$scratch/files/anim.bin")" != video/x-flic ] ||
  fail "the system already knows FLI files by content: the check proves nothing"
cp "$root/share/mime/packages/tarnwick.xml" "$scratch/xdg/mime/packages/"
XDG_DATA_HOME="$scratch/xdg" update-mime-database "$scratch/xdg/mime"
[ "$(content_type "$scratch/files/anim.bin")" = video/x-flic ] || fail "anim.bin is not known as video/x-flic"
[ "$(content_type "$scratch/files/text.bin")" != video/x-flic ] || fail "a text file is taken for video/x-flic"

# ---- The Debian package ------------------------------------------------------
step "cpack -G DEB"
rm -f "$build"/tarnwick_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"
  fail "cpack failed"
}
deb="$build/tarnwick_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort >"$scratch/packaged"
printf '%s\n' "$files" | sed -e 's|^share/man/man1/.*|&.gz|' -e 's|^share/doc/tarnwick/changelog$|&.gz|' |
  LC_ALL=C sort >"$scratch/expected-deb"
diff -u "$scratch/expected-deb" "$scratch/packaged" || fail "the package does not hold the files it should"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsdl2-2.0-0 libpng16-16 libstdc++6; do
  echo "$depends" | grep -q "\b$library\b" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "the section is not video"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

step "lintian"
lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges' >"$scratch/lintian" || true
cat "$scratch/lintian"
if grep -q '^E:' "$scratch/lintian"; then fail "lintian reports errors"; fi

# ---- Installed through apt, as root ------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  step "not root: the package is not installed with apt-get"
elif dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q "install ok installed"; then
  step "tarnwick is installed on this machine already: left alone, not installed from $deb"
else
  step "apt-get install $deb"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(realpath "$deb")" \
    >"$scratch/apt.log" 2>&1 || {
    cat "$scratch/apt.log"
    fail "apt-get install failed"
  }
  status=0
  out=$(/usr/bin/tarnwick-tool check /usr/share/tarnwick/demo.fli) || status=1
  man -w tarnwick >/dev/null 2>&1 || status=1
  # The triggers refreshed the menu's and the system's MIME databases.
  mkdir -p "$scratch/empty"
  grep -q '^video/x-flic=.*tarnwick\.desktop' /usr/share/applications/mimeinfo.cache || {
    out="$out; tarnwick.desktop is not in mimeinfo.cache for video/x-flic"
    status=1
  }
  [ "$(XDG_DATA_HOME="$scratch/empty" XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$scratch/files/anim.bin")" = \
    video/x-flic ] || {
    out="$out; the system's MIME database does not know anim.bin"
    status=1
  }
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge tarnwick >"$scratch/apt.log" 2>&1 || {
    cat "$scratch/apt.log"
    fail "apt-get remove failed"
  }
  [ "$status" -eq 0 ] || fail "after apt-get install: $out"
  [ ! -e /usr/bin/tarnwick ] || fail "/usr/bin/tarnwick is still there after the package was removed"
fi
step "all fine"
