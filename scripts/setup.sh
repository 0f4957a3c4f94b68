#!/usr/bin/env bash
# Installs what a fresh machine lacks (Debian packages, only when missing), then configures and builds.
#   scripts/setup.sh              build into build/
#   scripts/setup.sh --sanitize   build with AddressSanitizer and UBSan into build-asan/
#   scripts/setup.sh --fuzz       build the libFuzzer programs with clang into build-fuzz/
#   scripts/setup.sh --thread     build the threaded suites with ThreadSanitizer into build-tsan/
# Targets named after the mode are built alone. The sanitizer build takes the word images and the font
# cut from build/, so the plain build comes first.
# Every build goes through ccache; its cache lives outside the checkout (~/.cache/ccache), and paths are
# hashed relative to the checkout, so a second clone on this machine rebuilds only what changed.
# build/debian-packages.txt records the version of every Debian package installed, for telling what changed
# on the machine when a run that passed before fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
packages=(
  g++ cmake ninja-build pkg-config ccache libgtest-dev
  libssl-dev openssl libplist-dev libminizip-dev zlib1g-dev nlohmann-json3-dev
  libcurl4-gnutls-dev libssh2-1-dev libpsl-dev libcpp-httplib-dev libcli11-dev
  libudev-dev libsystemd-dev libsecret-1-dev
  gnome-keyring dbus-daemon dbus-bin pkexec systemd
  zip unzip curl python3 shared-mime-info
  librsvg2-bin file dpkg-dev fakeroot lintian desktop-file-utils appstream libxml2-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev libegl-dev libvulkan-dev
  fonts-noto-cjk fonts-dejavu-core fonttools xvfb xauth xdotool weston qt6-wayland
)
# The libFuzzer programs (scripts/fuzz.sh) need clang; nothing else does.
[ "${1:-}" = "--fuzz" ] && packages+=(clang-16 libclang-rt-16-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$root/build"
dpkg-query -W -f='${Package} ${Version}\n' | sort >"$root/build/debian-packages.txt"

# Line tables (-g1) are enough for readable back-traces and keep the two builds quick on two cores.
build_dir="$root/build"
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
case "${1:-}" in
  --sanitize)
    build_dir="$root/build-asan"
    # Only the programs and their tests: benchmarks and the screenshot renderer are timed and looked at
    # in the plain build, and the images and fonts are the plain build's.
    flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DSTRIDO_SANITIZE=ON
           -DSTRIDO_BUILD_BENCHMARKS=OFF -DSTRIDO_BUILD_SCREENSHOTS=OFF "-DSTRIDO_ASSETS_FROM=$root/build") ;;
  --fuzz)
    build_dir="$root/build-fuzz"
    flags=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug
           "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DSTRIDO_FUZZ=ON) ;;
  --thread)
    build_dir="$root/build-tsan"
    flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DSTRIDO_THREAD_SANITIZE=ON
           -DSTRIDO_DESKTOP=OFF -DSTRIDO_BUILD_BENCHMARKS=OFF) ;;
esac
# After the mode, the targets to build (all by default).
targets=()
[ $# -gt 1 ] && targets=(--target "${@:2}")
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
fi

# The tests, the simulators and the demo install updates signed with the build tree's own key.
cmake -S "$root" -B "$build_dir" -G Ninja "${flags[@]}" "${launcher[@]}" -DSTRIDO_UPDATE_SIGNING_KEY=development >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
