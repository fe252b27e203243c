#!/usr/bin/env bash
# Lays out the installer folder: quarn-installer next to payload/quarnel, which holds the
# server (bin/quarn), the Qt libraries it loads (lib, found with ldd), the PostgreSQL driver
# plugin (plugins/sqldrivers) and the menu icon (share/quarnel.svg).
#   scripts/package-installer.sh [BUILD_DIR] OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 1 ]; then build=${QUARN_BUILD:-$root/build}; out=$1; else build=$1; out=$2; fi
server=$build/quarn
installer=$build/src/installer/quarn-installer
for f in "$server" "$installer"; do
  [ -x "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 1; }
done

payload=$out/payload/quarnel
rm -rf "$payload"
mkdir -p "$payload/bin" "$payload/lib" "$payload/plugins/sqldrivers" "$payload/share"
cp "$installer" "$out/"
cp "$server" "$payload/bin/quarn"
cp "$root/src/installer/quarnel.svg" "$payload/share/"

plugin_dir=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
cp "$plugin_dir/sqldrivers/libqsqlpsql.so" "$payload/plugins/sqldrivers/"

# Only Qt and the ICU it was built against travel along; the C and C++ runtimes, OpenSSL and
# libpq are the system's (the installer checks for libpq).
for binary in "$payload/bin/quarn" "$payload/plugins/sqldrivers/libqsqlpsql.so"; do
  ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | while read -r name path; do
    case "$name" in libQt6*|libicu*) cp -L "$path" "$payload/lib/$name" ;; esac
  done
done

# The bundled Qt looks for its plugins next to the program, not where it was built.
printf '[Paths]\nPrefix=..\nPlugins=plugins\n' > "$payload/bin/qt.conf"

# Each file finds the bundled libraries first; without patchelf the system's Qt is used.
if command -v patchelf >/dev/null; then
  patchelf --set-rpath '$ORIGIN/../lib' "$payload/bin/quarn"
  patchelf --set-rpath '$ORIGIN/../../lib' "$payload/plugins/sqldrivers/libqsqlpsql.so"
  for lib in "$payload/lib"/*; do patchelf --set-rpath '$ORIGIN' "$lib"; done
else
  echo "patchelf not found: bin/quarn will use the system's Qt libraries" >&2
fi
echo "installer folder: $out"
