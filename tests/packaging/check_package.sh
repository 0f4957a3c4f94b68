#!/bin/sh
# Builds the Debian package from the build tree and checks that its files land where the desktop, udev
# and man look for them, that it holds no self-update helper (the package manager updates it), that it
# depends on what the programs open at run time, that the unpacked program runs from its new place, and
# that lintian finds no error.
#   check_package.sh BUILD_DIR WITH_DESKTOP(ON|OFF) CURL_PACKAGE CURL_MINIMUM_VERSION
set -eu
build=$1
desktop=$2
curl_package=$3
curl_version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" > "$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$build"/package/stridorun_*.deb)

dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }' > "$scratch/listing"
app=./usr/lib/stridorun/StridoRun.app
expect() {
  grep -qxF -e "$1 $2" "$scratch/listing" || { echo "missing from the package: $1 $2"; cat "$scratch/listing"; exit 1; }
}
expect -rwxr-xr-x "$app/bin/stridorun-cli"
expect -rw-r--r-- "$app/share/stridorun/en.lproj/Localizable.json"
expect -rw-r--r-- "$app/share/stridorun/zh-Hant.lproj/Localizable.json"
expect lrwxrwxrwx ./usr/bin/stridorun-cli
expect -rw-r--r-- ./usr/lib/udev/rules.d/70-stridorun.rules
expect -rw-r--r-- ./usr/lib/systemd/user/stridorun-sync.service
expect -rw-r--r-- ./usr/share/man/man1/stridorun-cli.1.gz
expect -rw-r--r-- ./usr/share/doc/stridorun/copyright
expect -rw-r--r-- ./usr/share/doc/stridorun/changelog.gz
if [ "$desktop" = ON ]; then
  expect -rwxr-xr-x "$app/bin/stridorun"
  expect lrwxrwxrwx ./usr/bin/stridorun
  expect -rw-r--r-- ./usr/share/applications/org.stridorun.StridoRun.desktop
  expect -rw-r--r-- ./usr/share/metainfo/org.stridorun.StridoRun.metainfo.xml
  expect -rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/org.stridorun.StridoRun.svg
  expect -rw-r--r-- "$app/share/stridorun/fonts/StridoRunLatin-Regular.otf"
  expect -rw-r--r-- "$app/share/stridorun/fonts/StridoRunLatin-Bold.otf"
  for size in 16 24 32 48 64 128 256; do
    expect -rw-r--r-- "./usr/share/icons/hicolor/${size}x${size}/apps/org.stridorun.StridoRun.png"
  done
fi
# The stand-in download agent is for the simulator only; the real one is the user's to put in place.
if grep -q 'DlDa.bin' "$scratch/listing"; then
  echo "the package ships a download agent"; grep 'DlDa.bin' "$scratch/listing"; exit 1
fi
if grep -q -e 'stridorun-install-update' -e 'polkit' "$scratch/listing"; then
  echo "the package ships the self-update helper or its polkit action"; grep -e 'install-update' -e polkit "$scratch/listing"; exit 1
fi
if grep -q ' ./opt' "$scratch/listing" || grep -q '^d[^ ]* ./usr/StridoRun.app' "$scratch/listing"; then
  echo "the package installs outside /usr/lib/stridorun"; exit 1
fi

# Unpacked somewhere else entirely, the program still finds its resources beside itself.
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/stridorun-cli" --version | grep -qx "stridorun-cli [0-9.]*"
if [ "$desktop" = ON ]; then
  # Both programs tell the same version, and the desktop one needs no display for it.
  version=$("$scratch/root/usr/bin/stridorun-cli" --version | cut -d' ' -f2)
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/root/usr/bin/stridorun" --version)" = "stridorun $version" ] || {
    echo "stridorun --version does not answer stridorun $version"; exit 1; }
  grep -qx 'Exec=stridorun' "$scratch/root/usr/share/applications/org.stridorun.StridoRun.desktop"
  [ -x "$scratch/root/usr/bin/stridorun" ]
fi

# What the programs open at run time, unseen by the shared-library scan: libcurl at the version its
# options need, libsecret, and for the windows the CJK typeface.
depends=$(dpkg-deb -f "$deb" Depends)
depends_on() {
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//' | grep -qxF -e "$1" || {
    echo "the package does not depend on $1: $depends"; exit 1; }
}
depends_on "$curl_package (>= $curl_version)"
depends_on libsecret-1-0
if [ "$desktop" = ON ]; then
  depends_on fonts-noto-cjk
fi
unit="$scratch/root/usr/lib/systemd/user/stridorun-sync.service"
grep -qx 'ExecStart=/usr/bin/stridorun-cli sync --plugged-in' "$unit" || {
  echo "the plug-in sync does not run the installed command"; cat "$unit"; exit 1; }

lintian --fail-on error --tag-display-limit 0 "$deb"
