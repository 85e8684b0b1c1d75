#!/usr/bin/env bash
# Windows build check: compiles the front-end sources and the core's file
# access (its one source with Windows calls of its own) for Windows with MinGW
# (-fsyntax-only) against the real Windows headers, {fmt} header-only and the
# SDL2 headers of this machine, so code written for Linux's Win32 subset is
# known to compile against <windows.h> too. Exits non-zero on a compile error.
set -euo pipefail
cd "$(dirname "$0")/.."

COMPILER=${WIN32_CXX:-x86_64-w64-mingw32-g++-posix}
SOURCES=(src/WinMain.cpp src/GameBoyWindows.cpp src/FileAccess.cpp)

if ! command -v "$COMPILER" >/dev/null 2>&1; then
  echo "win32-syntax-check: $COMPILER not found (package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

find_sdl_config() {
  local candidate
  for candidate in /usr/include/*-linux-gnu/SDL2/_real_SDL_config.h /usr/include/SDL2/_real_SDL_config.h; do
    [ -f "$candidate" ] && { echo "$candidate"; return 0; }
  done
  [ -f /usr/include/SDL2/SDL_config.h ] && { echo /usr/include/SDL2/SDL_config.h; return 0; }
  return 1
}

if [ ! -f /usr/include/SDL2/SDL.h ] || [ ! -d /usr/include/fmt ]; then
  echo "win32-syntax-check: needs the SDL2 and {fmt} headers (libsdl2-dev, libfmt-dev)" >&2
  exit 1
fi
sdl_config=$(find_sdl_config) || { echo "win32-syntax-check: no SDL_config.h found" >&2; exit 1; }

# One private include folder: Linux's /usr/include itself must stay out of the
# search path, or glibc's headers would replace MinGW's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include/SDL2"
cp /usr/include/SDL2/*.h "$work/include/SDL2/"
for multiarch in /usr/include/*-linux-gnu/SDL2; do
  [ -d "$multiarch" ] && cp "$multiarch"/*.h "$work/include/SDL2/"
done
cp "$sdl_config" "$work/include/SDL2/SDL_config.h"
cp -r /usr/include/fmt "$work/include/fmt"

status=0
checked=0
for source in "${SOURCES[@]}"; do
  if [ ! -f "$source" ]; then
    echo "win32-syntax-check: $source not present, skipped"
    continue
  fi
  echo "win32-syntax-check: $source"
  checked=$((checked + 1))
  if ! "$COMPILER" -std=c++20 -fsyntax-only -Wall -Wextra -DFMT_HEADER_ONLY \
      -Iinclude -I"$work/include" -I"$work/include/SDL2" "$source"; then
    status=1
  fi
done

if [ "$status" -ne 0 ]; then
  echo "win32-syntax-check: FAILED" >&2
  exit 1
fi
echo "win32-syntax-check: $checked source(s) compile for Windows"
