#!/bin/sh
# Builds the plain and the sanitizer configurations and runs every test in
# both; builds the packagers' configurations warning-free; installs and
# packages the hardened build and checks what a user gets.
#   JOBS   parallel jobs (default: the number of processors)
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS="$jobs"
for config in build:OFF build-asan:ON; do
  dir=${config%%:*}
  sanitize=${config##*:}
  # Everything on, also in a folder the README's first command configured for
  # the player alone.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$sanitize" \
    -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON -DTARNWICK_TOOL=ON -DTARNWICK_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done

# The web player, built with emscripten, in headless Chromium: its pictures,
# pace, keys and messages against the plain build's tool and player.
TARNWICK_WERROR=ON sh scripts/build-web.sh
/usr/bin/python3 tests/web/web_player_test.py --site build-web --build build

# Everything builds warning-free at -O3 with GCC and with Clang (the tests ran
# above).
# The Release build is the README's way to the package (prefix /usr): that
# package, too, has to be lintian-clean and hardened.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"
sh scripts/check-install.sh --package build-release
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
  >/dev/null
cmake --build build-clang -j "$jobs"

# A distribution's build: no build type of ours, Debian's hardening flags,
# installed into /usr. It is installed and packaged, and the result checked.
hardening="DEB_BUILD_MAINT_OPTIONS=hardening=+all"
CXXFLAGS="$(env $hardening dpkg-buildflags --get CXXFLAGS) $(env $hardening dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(env $hardening dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DTARNWICK_WERROR=ON \
  -DTARNWICK_BENCH=OFF >/dev/null
cmake --build build-deb -j "$jobs"
sh scripts/check-install.sh build-deb

# The code passes .clang-format and .clang-tidy.
sh scripts/lint.sh build

# The fuzz targets, about a minute each on a scratch copy of the seed corpus.
sh scripts/fuzz.sh
