#!/usr/bin/env bash
# Installs every Debian package the engine, its tests and its tools need, only when missing.
# Safe to run again: a machine that has everything is left untouched.
set -euo pipefail

# The Debian mirror this machine already uses for bookworm (the first "deb" source, one-line or
# deb822, whose suites include "bookworm"), so a machine behind a local mirror keeps using it.
# Prints nothing and fails when the apt sources name none: the set-up never picks a mirror of
# its own. NYRA_APT_DIR points the lookup at another apt folder.
debian_mirror() {
  local apt="${NYRA_APT_DIR:-/etc/apt}" f uri
  for f in "$apt/sources.list" "$apt"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == "bookworm") { print $i; exit }
      }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for f in "$apt"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^[ \t]*#/) continue
          if (match(line, /^Types:[ \t]*/)) types = substr(line, RLENGTH + 1)
          else if (match(line, /^URIs:[ \t]*/)) uris = substr(line, RLENGTH + 1)
          else if (match(line, /^Suites:[ \t]*/)) suites = substr(line, RLENGTH + 1)
          else if (match(line, /^Enabled:[ \t]*/)) enabled = substr(line, RLENGTH + 1)
        }
        if (enabled == "no" || (" " types " ") !~ / deb / || (" " suites " ") !~ /[ \t]bookworm[ \t]/) next
        split(uris, u, /[ \t]+/)
        print u[1]
        exit
      }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  return 1
}

NO_MIRROR="setup: this machine has no Debian mirror configured for bookworm in its apt sources; add one and run again"

if [ "${1:-}" = "--print-mirror" ]; then
  debian_mirror || { echo "$NO_MIRROR" >&2; exit 1; }
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git python3 clang libclang-rt-14-dev
  # libraries
  libspdlog-dev libfmt-dev libglm-dev nlohmann-json3-dev liblz4-dev libsdl2-dev
  libvulkan-dev vulkan-validationlayers libsodium-dev libssl-dev libstb-dev zlib1g-dev libassimp-dev libbullet-dev
  libopenal-dev libsndfile1-dev libcpp-httplib-dev libastcenc-dev libluajit-5.1-dev libdw-dev
  # shaders
  glslc spirv-tools spirv-cross
  # tests, benchmarks and fixtures
  libgtest-dev libgmock-dev libbenchmark-dev python3-lz4 python3-nacl xvfb xauth
  # the packaging benchmark's peer (tar | lz4 -1)
  lz4
  # model fixtures (sample models of the model importer) and their independent reader
  assimp-testmodels assimp-utils
  # independent checks of the texture cooker's blocks and files, its speed peer and its
  # quality yardsticks
  astcenc python3-pil etc1tool libsquish-dev android-libetc1-dev
  # font metrics (python3-fonttools) and typing into a window under Xvfb (xdotool)
  python3-fonttools xdotool
  # outside peers of the health endpoint's tests and benchmark: HTTP client, JSON, schema,
  # Prometheus' own checker and text parser, load generator
  curl jq python3-jsonschema prometheus python3-prometheus-client apache2-utils
  # the outside oracle of plain-Lua results in the scripting tests
  luajit
  # crash reports and telemetry: the upload body's reader, the minidump's reader (jq above
  # reads the events)
  python3-multipart lldb
  # fonts
  fonts-dejavu-core
  # the mesh simplifier's speed and error yardstick (benchmark only)
  libmeshoptimizer-dev
)
# The CPU Vulkan driver must be Mesa 25 lavapipe, which only bookworm-backports carries.
BACKPORTS_PACKAGES=(mesa-vulkan-drivers)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

mesa_version=$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)
need_mesa=1
case "$mesa_version" in 25.*|26.*|27.*) need_mesa=0 ;; esac

if [ ${#missing[@]} -eq 0 ] && [ $need_mesa -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ $need_mesa -eq 1 ] && ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  mirror=$(debian_mirror) || { echo "$NO_MIRROR" >&2; exit 1; }
  echo "setup: adding bookworm-backports from $mirror"
  $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null <<SRC
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi


$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $need_mesa -eq 1 ]; then
  echo "setup: installing ${BACKPORTS_PACKAGES[*]} from bookworm-backports"
  $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${BACKPORTS_PACKAGES[@]}"
fi
echo "setup: done"
