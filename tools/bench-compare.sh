#!/usr/bin/env bash
# Compares the speed of an earlier commit with the current tree (with its
# uncommitted changes): builds both in Release without the front-end, runs
# vemlo_bench on them in turns, several times, and prints per benchmark the
# best CPU time of each, its frames per second, the speed-up (the old best
# time over the new one) and, as a check on the noise, the median of the
# speed-ups of the runs made one after the other.
#
#   tools/bench-compare.sh <earlier-commit> [runs]     (runs: default 5)
#
# The earlier commit is built with this tree's bench/ sources and the
# tests/support/ files they reach, so both builds run the same benchmarks;
# the benchmarks keep to the machine's stable public interface for that.
# Builds live in build/bench-compare/ (or $BENCH_COMPARE_DIR) and are reused.
# $BENCH_MIN_TIME sets the seconds each benchmark runs at least (default 1),
# $BENCH_FILTER a regular expression of the benchmarks to run.
set -euo pipefail

usage() {
  echo "usage: tools/bench-compare.sh <earlier-commit> [runs]" >&2
  exit 2
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
runs=${2:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
commit=$(git rev-parse --verify --quiet "$1^{commit}") || {
  echo "bench-compare: $1 is not a commit" >&2
  exit 2
}
work=${BENCH_COMPARE_DIR:-$root/build/bench-compare}
old_source=$work/source-${commit:0:12}
old_build=$work/build-${commit:0:12}
new_build=$work/build-current
results=$work/results
jobs=$(nproc 2>/dev/null || echo 2)

# Copies a file only when its content differs, so that builds stay incremental.
sync_file() { # source destination
  if ! cmp -s "$1" "$2"; then
    mkdir -p "$(dirname "$2")"
    cp "$1" "$2"
  fi
}

# bench/ and the tests/support/ files that its sources reach through their
# includes, and through the includes of the sources of those headers.
bench_files() {
  local sources=(bench/*.cpp) headers=() count=-1 header
  while [ ${#headers[@]} -ne $count ]; do
    count=${#headers[@]}
    mapfile -t headers < <(g++ -std=c++20 -MM -Iinclude -Itests/support "${sources[@]}" |
      tr -s ' \\' '\n' | grep '^tests/support/.*\.h$' | sort -u)
    sources=(bench/*.cpp)
    for header in "${headers[@]}"; do
      if [ -f "${header%.h}.cpp" ]; then
        sources+=("${header%.h}.cpp")
      fi
    done
  done
  printf '%s\n' bench/* "${headers[@]}" "${sources[@]}" | sort -u
}

# The earlier commit's tree, with bench/ and tests/support/ replaced by the
# files of this tree that the benchmarks need.
prepare_old_source() {
  if [ ! -f "$old_source/CMakeLists.txt" ]; then
    rm -rf "$old_source"
    mkdir -p "$old_source"
    git archive "$commit" | tar -x -C "$old_source"
  fi
  local wanted file
  wanted=$(bench_files)
  while IFS= read -r file; do
    if ! grep -qxF "$file" <<<"$wanted"; then
      rm -f "$old_source/$file"
    fi
  done < <(cd "$old_source" && find bench tests/support -type f 2>/dev/null)
  while IFS= read -r file; do
    sync_file "$file" "$old_source/$file"
  done <<<"$wanted"
}

build() { # source folder, build folder
  echo "bench-compare: building $2" >&2
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DVEMLO_FRONTEND=OFF >/dev/null
  if ! cmake --build "$2" -j "$jobs" --target vemlo_bench >"$2.log" 2>&1; then
    tail -n 30 "$2.log" >&2
    echo "bench-compare: the build in $2 failed (log: $2.log)" >&2
    exit 1
  fi
}

run_bench() { # build folder, result file
  local filter=()
  if [ -n "${BENCH_FILTER:-}" ]; then
    filter=(--benchmark_filter="$BENCH_FILTER")
  fi
  "$1/vemlo_bench" --benchmark_format=csv --benchmark_min_time="${BENCH_MIN_TIME:-1}" "${filter[@]}" \
    >"$2" 2>/dev/null
}

mkdir -p "$work"
prepare_old_source
build "$old_source" "$old_build"
build "$root" "$new_build"

rm -rf "$results"
mkdir -p "$results"
for run in $(seq 1 "$runs"); do
  echo "bench-compare: run $run of $runs" >&2
  # Turns alternate which build goes first.
  if [ $((run % 2)) -eq 1 ]; then
    run_bench "$old_build" "$results/old-$run.csv"
    run_bench "$new_build" "$results/new-$run.csv"
  else
    run_bench "$new_build" "$results/new-$run.csv"
    run_bench "$old_build" "$results/old-$run.csv"
  fi
done

echo "Benchmarks of ${commit:0:12} (old) and the current tree (new), best of $runs runs, CPU time per frame:"
awk -F, '
  FNR == 1 { split(FILENAME, parts, "/"); file = parts[length(parts)]; side = substr(file, 1, 3);
             run = substr(file, 5) + 0; next }
  $1 !~ /^"/ { next }
  {
    name = $1; gsub(/"/, "", name)
    if (!(name in seen)) { seen[name] = 1; order[++count] = name }
    if ($9 == "true" || $4 <= 0) { failed[name] = 1; next }
    time[side, name, run] = $4; unit[name] = $5
    if (!((side, name) in best) || $4 < best[side, name]) best[side, name] = $4
  }
  END {
    printf "%-24s %14s %14s %10s %10s %9s %12s\n", "benchmark", "old time", "new time", "old fps", "new fps",
           "speed-up", "median pair"
    for (i = 1; i <= count; ++i) {
      name = order[i]
      if (failed[name] || !(("old", name) in best) || !(("new", name) in best)) {
        printf "%-24s failed or missing in a run\n", name; continue
      }
      scale = unit[name] == "ns" ? 1e9 : unit[name] == "us" ? 1e6 : unit[name] == "ms" ? 1e3 : 1
      # The median of the speed-ups of the runs made one after the other.
      pairs = 0
      for (r = 1; r <= '"$runs"'; ++r) {
        if ((("old", name, r) in time) && (("new", name, r) in time)) {
          ratio = time["old", name, r] / time["new", name, r]
          for (j = pairs; j > 0 && ratios[j] > ratio; --j) ratios[j + 1] = ratios[j]
          ratios[j + 1] = ratio
          ++pairs
        }
      }
      median = pairs % 2 ? ratios[(pairs + 1) / 2] : (ratios[pairs / 2] + ratios[pairs / 2 + 1]) / 2
      printf "%-24s %11.1f %-2s %11.1f %-2s %10.0f %10.0f %8.2fx %11.2fx\n", name, best["old", name], unit[name],
             best["new", name], unit[name], scale / best["old", name], scale / best["new", name],
             best["old", name] / best["new", name], median
    }
  }' "$results"/old-*.csv "$results"/new-*.csv
