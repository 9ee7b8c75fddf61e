#!/usr/bin/env bash
# Side-by-side: gif2bmp, ImageMagick (convert -coalesce) and a minimal giflib extractor
# (bench/giflib_extractor.c) extract every frame of the benchmark animations (generated from
# bench/BenchAnimations.h). Reports wall time and peak memory (/usr/bin/time -v) per tool and input.
#
# Usage: bench/compare_extractors.sh [BUILD_DIR]   (default build/bench, a Release build)
# Needs: g++, cmake, libgif-dev, libcli11-dev, imagemagick, time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
  -DGIF2BMP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target gif2bmp >/dev/null
# A folder of this run's own: two comparisons on one build folder do not share inputs or frames.
work=$(mktemp -d "$build/compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
gcc -O2 -std=c11 -Wall -Wextra bench/giflib_extractor.c -lgif -o "$work/giflib_extractor"
g++ -O2 -std=c++20 -I. bench/tools/make_bench_inputs.cpp -lgif -o "$work/make_bench_inputs"
"$work/make_bench_inputs" "$work/inputs" >/dev/null

# One run: wall seconds and peak resident memory in MiB, from GNU time's report.
measure() {
  local out=$1
  shift
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -v "$@" 2>"$out.time" >/dev/null || { echo "failed: $*" >&2; cat "$out.time" >&2; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$out.time" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$out.time")
  printf '%s s, %s MiB, %s files' "$wall" "$rss" "$(ls "$out" | wc -l)"
}

echo "| input | gif2bmp | ImageMagick | giflib extractor |"
echo "|---|---|---|---|"
for gif in "$work"/inputs/*.gif; do
  name=$(basename "$gif" .gif)
  ours=$(measure "$work/out/gif2bmp-$name" "$build/gif2bmp" -q -o "$work/out/gif2bmp-$name" "$gif")
  magick=$(measure "$work/out/magick-$name" convert "$gif" -coalesce "$work/out/magick-$name/%06d.bmp")
  peer=$(measure "$work/out/giflib-$name" "$work/giflib_extractor" "$gif" "$work/out/giflib-$name")
  echo "| $name | $ours | $magick | $peer |"
done
