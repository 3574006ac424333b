#!/bin/sh
# Asks tumbler for thumbnails of the files given and waits for them in the
# freedesktop thumbnail cache. Run by scripts/check-install.sh inside
# dbus-run-session, with HOME, XDG_CACHE_HOME, XDG_DATA_DIRS (the install's
# share folder first) and PATH (its bin folder first) set.
# The bus starts tumblerd itself on the first call, with this environment.
#   sh scripts/tumbler-check.sh FILE...
set -eu
mkdir -p "$XDG_CACHE_HOME"
bus=org.freedesktop.thumbnails.Thumbnailer1
path=/org/freedesktop/thumbnails/Thumbnailer1
for _ in $(seq 100); do
  gdbus call --session --dest $bus --object-path $path --method $bus.GetSupported >"$XDG_CACHE_HOME/supported" 2>/dev/null && break
  sleep 0.1
done
grep -q "video/x-flic" "$XDG_CACHE_HOME/supported" || {
  echo "tumbler does not offer video/x-flic thumbnails"
  exit 1
}
uris="" types="" thumbs=""
for file in "$@"; do
  uri="file://$(realpath "$file" | sed 's/ /%20/g')"
  type=$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
  uris="$uris${uris:+, }'$uri'"
  types="$types${types:+, }'$type'"
  thumbs="$thumbs $XDG_CACHE_HOME/thumbnails/normal/$(printf %s "$uri" | md5sum | cut -d' ' -f1).png"
done
gdbus call --session --dest $bus --object-path $path --method $bus.Queue "[$uris]" "[$types]" normal default 0 >/dev/null
for _ in $(seq 200); do
  missing=0
  for thumb in $thumbs; do [ -s "$thumb" ] || missing=1; done
  [ "$missing" -eq 0 ] && break
  sleep 0.1
done
for thumb in $thumbs; do
  [ -s "$thumb" ] || {
    echo "tumbler made no $thumb"
    exit 1
  }
  echo "tumbler: $(file -b "$thumb")"
done
