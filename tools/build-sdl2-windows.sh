#!/usr/bin/env bash
# Builds SDL2 for 64-bit Windows from Debian's own source package, as a static
# library for the MinGW-w64 cross-build, and installs it into FOLDER/sdl2:
#
#   bash tools/build-sdl2-windows.sh FOLDER
#
# A prefix that already holds a finished build is reused as it is. The source
# package is fetched with apt-get through a private list of deb-src entries
# inside FOLDER (made from this machine's own Debian entries), so the
# machine's apt configuration and package lists stay untouched. Prints the
# prefix on its last line.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: bash tools/build-sdl2-windows.sh FOLDER" >&2; exit 2; }
mkdir -p "$1"
folder=$(cd "$1" && pwd)
prefix=$folder/sdl2
toolchain=$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)

if [ -f "$prefix/lib/cmake/SDL2/SDL2Config.cmake" ] && [ -f "$prefix/lib/libSDL2.a" ]; then
  echo "$prefix"
  exit 0
fi

apt_dir=$folder/apt
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
)
# As root, apt hands downloads to its own unprivileged user, which cannot
# write into this folder; it would fall back to root with a warning.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o "APT::Sandbox::User=root")

# This machine's deb entries as deb-src ones: one-line entries into the
# private sources.list, deb822 stanzas into a .sources file beside it.
write_machine_entries() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file" >>"$apt_dir/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && awk '
      /^[[:space:]]*#/ { next }
      /^Types:/ { has_deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/); $0 = "Types: deb-src" }
      /^[[:space:]]*$/ { if (stanza != "" && has_deb) print stanza; stanza = ""; has_deb = 0; next }
      { stanza = stanza $0 "\n" }
      END { if (stanza != "" && has_deb) print stanza }' "$file" >>"$apt_dir/sources.list.d/machine.sources"
  done
  return 0
}

# Debian's main archive for this release, for a machine whose own entries
# give no source package.
write_fallback_entry() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
  echo "deb-src http://deb.debian.org/debian $codename main" >"$apt_dir/sources.list"
}

fetch_source() { # entry writer
  rm -rf "$apt_dir" "$folder/source"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$folder/source"
  : >"$apt_dir/sources.list"
  "$1"
  # A list that cannot be fetched (a third-party archive without sources) is
  # not fatal as long as the package itself is found.
  apt-get -qq "${apt_options[@]}" update || true
  (cd "$folder/source" && apt-get -qq "${apt_options[@]}" source --download-only libsdl2)
}

if ! fetch_source write_machine_entries; then
  echo "build-sdl2-windows: no libsdl2 source through this machine's entries; trying deb.debian.org" >&2
  fetch_source write_fallback_entry
fi

# The upstream sources are built; Debian's patches concern its own Linux
# packaging (sdl2-config, installed tests).
tarball=$(ls "$folder"/source/libsdl2_*.orig.tar.* | head -n 1)
rm -rf "$folder/sdl2-source" "$folder/sdl2-build"
mkdir -p "$folder/sdl2-source"
tar -xf "$tarball" -C "$folder/sdl2-source" --strip-components=1

cmake -S "$folder/sdl2-source" -B "$folder/sdl2-build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON >/dev/null
cmake --build "$folder/sdl2-build" -j "$jobs" >/dev/null
# Installed beside the prefix and then moved into place, so that an
# interrupted build never leaves a prefix that looks finished.
rm -rf "$prefix.partial"
cmake --install "$folder/sdl2-build" --prefix "$prefix.partial" >/dev/null
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
rm -rf "$folder/sdl2-source" "$folder/sdl2-build" "$folder/source" "$apt_dir"
echo "$prefix"
