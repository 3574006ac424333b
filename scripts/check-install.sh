#!/bin/sh
# Installs a build as a user would and checks what they get: the installed
# programs run from a temporary DESTDIR, the man pages render without a
# warning, the desktop entry validates, the file type is sniffed from the
# content, and the Debian package holds what it should. As root (under CI) it
# also installs the package with apt-get, uses it and removes it again.
#   sh scripts/check-install.sh [BUILD_DIR]   (a configured and built build)
#   sh scripts/check-install.sh --package BUILD_DIR
#     only makes the package and checks it with lintian and hardening-check
#     (for the README's own Release build)
set -eu
cd "$(dirname "$0")/.."
package_only=false
if [ "${1:-}" = --package ]; then
  package_only=true
  shift
fi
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
bin/tarnwick-desktop
bin/tarnwick-tool
share/applications/tarnwick.desktop
share/bash-completion/completions/tarnwick-tool
share/doc/tarnwick/changelog
share/doc/tarnwick/copyright
share/icons/hicolor/256x256/apps/tarnwick.png
share/icons/hicolor/48x48/apps/tarnwick.png
share/icons/hicolor/scalable/apps/tarnwick.svg
share/man/man1/tarnwick-desktop.1
share/man/man1/tarnwick-tool.1
share/man/man1/tarnwick.1
share/metainfo/org.tarnwick.tarnwick.metainfo.xml
share/mime/packages/tarnwick.xml
share/tarnwick/demo.fli
share/thumbnailers/tarnwick.thumbnailer"

if ! $package_only; then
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
[ "$("$root/bin/tarnwick-desktop" --version)" = "tarnwick-desktop $version" ] || fail "tarnwick-desktop --version"
"$root/bin/tarnwick-desktop" --help | grep -q "Ctrl+O" || fail "tarnwick-desktop --help does not tell of Ctrl+O"
demo="$root/share/tarnwick/demo.fli"
out=$("$root/bin/tarnwick-tool" check "$demo") || fail "tarnwick-tool check on the installed demo: $out"
echo "$out" | grep -qx "$demo: ok" || fail "tarnwick-tool check on the installed demo: $out"
for size in 48 256; do
  file -b "$root/share/icons/hicolor/${size}x$size/apps/tarnwick.png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "the ${size}x$size icon is not a $size x $size RGBA PNG"
done

step "man pages"
for page in tarnwick tarnwick-desktop tarnwick-tool; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man1/$page.1" 2>&1 >"$scratch/$page.txt") ||
    fail "man $page failed: $warnings"
  [ -z "$warnings" ] || fail "man $page warns: $warnings"
  grep -q "Tarnwick $version" "$scratch/$page.txt" || fail "man $page does not name version $version"
done
grep -q "tarnwick-tool raw a.fli | ffmpeg" "$scratch/tarnwick-tool.txt" || fail "man tarnwick-tool lacks the ffmpeg example"

step "desktop entry"
entry="$root/share/applications/tarnwick.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
# The menu runs a program the package installs, itself (no env wrapper), and
# offers it for FLI and FLC files.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "tarnwick-desktop %F" ] || fail "the desktop entry runs '$exec_line'"
[ -x "$root/bin/${exec_line%% *}" ] || fail "the desktop entry's program is not installed"
[ "$(sed -n 's/^MimeType=//p' "$entry")" = "video/x-flic;video/x-flc;" ] ||
  fail "the desktop entry claims other types than video/x-flic and video/x-flc"
# Docks match the windows to the entry by their class, which tarnwick-desktop
# sets to the entry's name (the end-to-end tests read it from a window).
[ "$(sed -n 's/^StartupWMClass=//p' "$entry")" = tarnwick ] ||
  fail "the desktop entry's StartupWMClass is not tarnwick, its windows' class"

step "AppStream metainfo"
metainfo="$root/share/metainfo/org.tarnwick.tarnwick.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream" 2>&1 || {
  cat "$scratch/appstream"
  fail "appstreamcli validate failed"
}
if grep -Eq '^[EWIP]:' "$scratch/appstream"; then
  cat "$scratch/appstream"
  fail "appstreamcli validate reports issues"
fi
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo names no release $version"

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
for case in "tarnwick-tool ch|check " "tarnwick-tool check --s|--strict " "tarnwick-tool info --|--delays --help --json --no-delays --rgb555 " "tarnwick-tool gif -|--delays --direction --dither --force --help --jobs --no-delays --quiet --rgb555 --transparent -f -h -j -q " \
  "tarnwick-tool info |a.fli folder " "tarnwick-tool frames a.fli |folder " "tarnwick-tool thu|thumbnail " \
  "tarnwick-tool thumbnail -|--force --help --size -f -h -s " \
  "tarnwick-tool make -|--delays --directions --dither --fit --force --format --fps --help --jobs --keep-last --no-delays --quiet --ring --speed --square-pixels --strip -f -h -j -q " \
  "tarnwick-tool make --format |flc fli " \
  "tarnwick-tool video -|--delays --exact --force --help --loops --no-delays --quiet --rgb555 --scale -f -h -q "; do
  line=${case%%|*}
  want=${case#*|}
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || fail "bash completion of '$line' gave '$got', not '$want'"
done
cd - >/dev/null

step "file types"
mkdir -p "$scratch/xdg/mime/packages" "$scratch/xdg/applications" "$scratch/files"
cp "$demo" "$scratch/files/anim.bin"
cp "$demo" "$scratch/files/anim.fli"
head -c 300 "$root/share/man/man1/tarnwick.1" >"$scratch/files/text.bin"
head -c 300 "$root/share/man/man1/tarnwick.1" >"$scratch/files/text.flc"
# FLC files by content: the demo with the magic of an 8-bit FLC (0xAF12) and
# of a deep-colour one (0xAF44) at offset 4.
patch_magic() {
  { head -c 4 "$demo"; printf "$1"; tail -c +7 "$demo"; } >"$2"
}
patch_magic '\022\257' "$scratch/files/flc.bin"
patch_magic '\104\257' "$scratch/files/deep.bin"
content_type() {
  XDG_DATA_HOME="$scratch/xdg" XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$1"
}
[ "$(content_type "$scratch/files/anim.bin")" != video/x-flic ] ||
  fail "the system already knows FLI files by content: the check proves nothing"
[ "$(content_type "$scratch/files/text.flc")" = video/x-flic ] ||
  fail "the system does not take .flc names for video/x-flic: the check proves nothing"
cp "$root/share/mime/packages/tarnwick.xml" "$scratch/xdg/mime/packages/"
XDG_DATA_HOME="$scratch/xdg" update-mime-database "$scratch/xdg/mime"
for case in anim.bin:video/x-flic anim.fli:video/x-flic flc.bin:video/x-flc deep.bin:video/x-flc \
  text.flc:video/x-flc; do
  got=$(content_type "$scratch/files/${case%%:*}")
  [ "$got" = "${case#*:}" ] || fail "${case%%:*} is known as $got, not ${case#*:}"
done
[ "$(content_type "$scratch/files/text.bin")" != video/x-flic ] || fail "a text file is taken for video/x-flic"
# What a file manager offers: the viewer for FLI and FLC files.
cp "$entry" "$scratch/xdg/applications/"
update-desktop-database "$scratch/xdg/applications"
PATH="$root/bin:$PATH" XDG_DATA_HOME="$scratch/xdg" gio mime video/x-flic >"$scratch/gio-fli" 2>&1 || true
PATH="$root/bin:$PATH" XDG_DATA_HOME="$scratch/xdg" gio mime video/x-flc >"$scratch/gio-flc" 2>&1 || true
grep -q tarnwick.desktop "$scratch/gio-fli" || fail "tarnwick.desktop is not offered for video/x-flic: $(cat "$scratch/gio-fli")"
grep -q tarnwick.desktop "$scratch/gio-flc" || fail "tarnwick.desktop is not offered for video/x-flc: $(cat "$scratch/gio-flc")"

step "thumbnailer"
thumbnailer="$root/share/thumbnailers/tarnwick.thumbnailer"
grep -qx 'MimeType=video/x-flic;video/x-flc;' "$thumbnailer" || fail "the thumbnailer claims other types"
# The Exec line as the thumbnail services run it: %s the size, %i the path,
# %u the URI, %o the output, %% a percent sign.
run_thumbnailer() { # INPUT OUTPUT SIZE
  input=$1 output=$2 size=$3
  uri="file://$(realpath "$input" | sed 's/ /%20/g')"
  line=$(sed -n 's/^Exec=//p' "$thumbnailer")
  set --
  for word in $line; do
    case $word in
      %s) word=$size ;; %i) word=$input ;; %o) word=$output ;; %u) word=$uri ;;
    esac
    set -- "$@" "$word"
  done
  PATH="$root/bin:$PATH" timeout 30 "$@" 2>"$scratch/thumbnail.err"
}
cp "$demo" "$scratch/files/a name.fli"
for case in "a name.fli:128:128 x 96" "flc.bin:256:256 x 192" "anim.bin:48:48 x 36"; do
  input=${case%%:*}
  rest=${case#*:}
  run_thumbnailer "$scratch/files/$input" "$scratch/thumb.png" "${rest%%:*}" ||
    fail "the thumbnailer failed on $input: $(cat "$scratch/thumbnail.err")"
  file -b "$scratch/thumb.png" | grep -q "PNG image data, ${rest#*:}," ||
    fail "the thumbnail of $input is $(file -b "$scratch/thumb.png"), not ${rest#*:}"
  rm -f "$scratch/thumb.png"
done
# Bad input: no thumbnail, a failure, and never a hang (a FIFO nobody writes).
mkfifo "$scratch/files/fifo.fli"
for input in text.bin fifo.fli; do
  if run_thumbnailer "$scratch/files/$input" "$scratch/thumb.png" 128; then fail "a thumbnail of $input"; fi
  [ ! -e "$scratch/thumb.png" ] || fail "a thumbnail file is left for $input"
  [ -z "$(ls "$scratch" | grep '^thumb\.png.')" ] || fail "a temporary file is left for $input"
done
# Through tumbler, the thumbnail service of Xfce and others, on a session bus
# of its own, where it can run here.
tumblerd=$(ls /usr/lib/*/tumbler-1/tumblerd 2>/dev/null | head -n 1)
if [ -z "$tumblerd" ] || ! command -v dbus-run-session >/dev/null || ! command -v gdbus >/dev/null; then
  step "tumbler, dbus-run-session or gdbus is not installed: not checked through tumbler"
else
  mkdir -p "$scratch/home"
  HOME="$scratch/home" XDG_CACHE_HOME="$scratch/home/.cache" XDG_DATA_HOME="$scratch/xdg" \
    XDG_DATA_DIRS="$root/share:/usr/share" PATH="$root/bin:$PATH" \
    timeout 60 dbus-run-session -- sh scripts/tumbler-check.sh "$scratch/files/a name.fli" \
    "$scratch/files/flc.bin" >"$scratch/tumbler.log" 2>&1 || {
    cat "$scratch/tumbler.log"
    fail "tumbler made no thumbnails"
  }
  cat "$scratch/tumbler.log"
fi

fi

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
for library in libc6 libsdl2-2.0-0 libpng16-16 libgif7 libimagequant0 libdeflate0 libsndfile1 libavformat59 libavcodec59 libavutil57 libswresample4 libstdc++6 libx11-6; do
  echo "$depends" | grep -q "\b$library\b" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "the section is not video"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

step "lintian"
lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges' >"$scratch/lintian" || true
cat "$scratch/lintian"
if grep -q '^[EW]:' "$scratch/lintian"; then fail "lintian reports errors or warnings"; fi

step "hardening"
mkdir -p "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
for program in "$scratch"/deb/usr/bin/*; do
  # Control-flow protection is built in, but the system's own start files do
  # not carry it, so no program here is marked with it: not asked for.
  hardening-check --quiet --nocfprotection "$program" >"$scratch/hardening" 2>&1 || {
    cat "$scratch/hardening"
    fail "$(basename "$program") is not hardened"
  }
done
if $package_only; then
  step "all fine"
  exit 0
fi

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
  [ "$(XDG_DATA_HOME="$scratch/empty" XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$scratch/files/flc.bin")" = \
    video/x-flc ] || {
    out="$out; the system's MIME database does not know flc.bin as video/x-flc"
    status=1
  }
  grep -q '^video/x-flc=.*tarnwick\.desktop' /usr/share/applications/mimeinfo.cache || {
    out="$out; tarnwick.desktop is not in mimeinfo.cache for video/x-flc"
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
