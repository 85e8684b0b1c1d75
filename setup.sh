#!/usr/bin/env bash
# Sets up a Debian machine for Vemlo, builds it, and then either starts the
# emulator or runs every test.
#
#   bash setup.sh run     install what is missing, build, start the emulator
#   bash setup.sh test    install what is missing, build, run all tests
#                         (plain build, sanitizer build, and the Windows
#                         build under Wine)
#   bash setup.sh build   install what is missing and build only
#   bash setup.sh windows install what is missing and cross-build
#                         build-windows/vemlo.exe for 64-bit Windows
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake g++ make pkg-config python3
  libfmt-dev libsdl2-dev libgtk-3-dev libx11-dev
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 xdotool x11-utils imagemagick
  g++-mingw-w64-x86-64-posix wine wine64
)
JOBS=$(nproc 2>/dev/null || echo 2)
# The Wine end-to-end run bounds each of its waits; this bounds the whole of
# it (it runs outside ctest, whose time limits do not reach it).
WINE_END_TO_END_LIMIT=600

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() { # build folder, target ("all" for everything), extra cmake arguments...
  local dir=$1 target=$2; shift 2
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target "$target"
}

# The data set of the CPU reference cases, beside the clone: the one test
# that may skip unasked does so only while it is absent.
CPU_REFERENCE_FOLDER=../shared/sm83

run_tests() { # build folder, then the command ctest runs under (with_display or ./build/with_private_session)
  local dir=$1 results="$PWD/$1/test-results.xml"
  shift
  rm -f "$results"
  "$@" ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --no-tests=error --output-junit "$results" ||
    { allowed_skip $?; return; }
  # A test that did not run (skipped or disabled) found nothing: that fails
  # the run unless VEMLO_ALLOW_SKIP=1 allows skips. So does a test whose name
  # can change from build to build.
  python3 tests/check_test_results.py "$results" "$CPU_REFERENCE_FOLDER"
}

# with_private_session ends with 77, having run nothing, when it cannot have
# an X server and a home of its own and VEMLO_ALLOW_SKIP=1 allows skips; any
# other exit code but 0 is a failure, returned as it is.
allowed_skip() { # exit code
  [ "$1" -eq 77 ] && [ "${VEMLO_ALLOW_SKIP:-}" = 1 ] || return "$1"
  echo "Not run: no X server or home of its own (allowed by VEMLO_ALLOW_SKIP=1)"
}

# SDL2 for Windows, built once into build-windows/sdl2, then the target:
# vemlo (vemlo.exe) or all (with the Windows test programs).
build_windows() { # target
  local sdl2_prefix
  sdl2_prefix=$(bash tools/build-sdl2-windows.sh build-windows | tail -n 1)
  build build-windows "$1" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$sdl2_prefix"
}

with_display() { # command... ; starts Xvfb when no display is there
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    "$@"
  else
    GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1280x1024x24 -r -noreset" "$@"
  fi
}

case "${1:-}" in
  run)
    install_packages
    build build vemlo
    exec ./build/vemlo
    ;;
  test)
    install_packages
    build build all
    run_tests build with_display
    build build-sanitize all -DCMAKE_BUILD_TYPE=Debug -DVEMLO_SANITIZE=ON
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_tests build-sanitize with_display
    build_windows all
    run_tests build-windows ./build/with_private_session
    timeout --verbose "$WINE_END_TO_END_LIMIT" \
      ./build/with_private_session python3 tests/e2e/run_e2e_wine.py build-windows/vemlo.exe || allowed_skip $?
    ;;
  build)
    install_packages
    build build all
    ;;
  windows)
    install_packages
    build_windows vemlo
    ;;
  *)
    echo "usage: bash setup.sh run|test|build|windows" >&2
    exit 2
    ;;
esac
