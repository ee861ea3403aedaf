#!/usr/bin/env bash
# Installs every Debian package the engine, its tests and its tools need, only when missing.
# Safe to run again: a machine that has everything is left untouched.
set -euo pipefail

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
  libvulkan-dev vulkan-validationlayers libsodium-dev libssl-dev libstb-dev libassimp-dev libbullet-dev
  libopenal-dev libsndfile1-dev libcpp-httplib-dev libdw-dev
  # shaders
  glslc spirv-tools spirv-cross
  # tests, benchmarks and fixtures
  libgtest-dev libgmock-dev libbenchmark-dev python3-lz4 python3-nacl xvfb xauth
  # model fixtures (sample models of the model importer) and their independent reader
  assimp-testmodels assimp-utils
  # font metrics (python3-fonttools) and typing into a window under Xvfb (xdotool)
  python3-fonttools xdotool
  # crash reports and telemetry: the upload body's reader, the minidump's reader, the events' reader
  python3-multipart lldb jq
  # fonts
  fonts-dejavu-core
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
  $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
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
