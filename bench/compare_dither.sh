#!/usr/bin/env bash
# Side by side: our Floyd–Steinberg dithering to the 216-colour web palette (bench/tools/
# dither_ppm.cpp) and ImageMagick's `convert in.ppm -dither FloydSteinberg -remap netscape:
# out.gif` on the same pictures (made by ImageMagick: a plasma fractal, a smooth gradient, and
# its built-in rose, wizard and logo scaled to 1920×1080). Prints per picture the wall time of
# each program (whole run: read, dither, write; best of three) with their ratio, and the PSNR of
# each result against the original after the same small blur of both (Gaussian, sigma 1), so
# that the dither pattern counts as the eye averages it. A third column dithers with the levels
# rounded to the nearest of the six instead of the web lookup's (c + 3) div 51.
#
# Usage: bench/compare_dither.sh [BUILD_DIR]   (default build/bench, a Release build)
#   DITHER_PPM=path/to/dither_ppm uses that program instead of building the target dither_ppm.
# Needs: cmake, g++, imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

tool=${DITHER_PPM:-}
if [[ -z $tool ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
    -DGIF2BMP_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j2 --target dither_ppm >/dev/null
  tool=$build/dither_ppm
fi
# ImageMagick 6 under its own name when there is one (convert may be a wrapper).
im=convert
command -v convert-im6.q16 >/dev/null && im=convert-im6.q16
compare_tool=compare
command -v compare-im6.q16 >/dev/null && compare_tool=compare-im6.q16

# A folder of this run's own: two comparisons on one build folder do not share files.
mkdir -p "$build"
work=$(mktemp -d "$build/compare-dither.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 8 bits per component: a 16-bit ImageMagick writes 16-bit PPM files by default.
"$im" -seed 7 -size 1920x1080 plasma:fractal -depth 8 "$work/plasma.ppm"
"$im" -size 1920x1080 gradient:'#203060-#f0d070' -depth 8 "$work/gradient.ppm"
for builtin in rose wizard logo; do
  "$im" "$builtin:" -resize '1920x1080!' -depth 8 "$work/$builtin.ppm"
done

# Best wall time in seconds of three runs of a command.
best_of_three() {
  local best=""
  for _ in 1 2 3; do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
  done
  echo "$best"
}

# PSNR in dB of a result against the original, both blurred alike.
blurred_psnr() {
  "$im" "$2" -blur 0x1 "$work/result-blur.ppm"
  "$compare_tool" -metric PSNR "$work/original-blur.ppm" "$work/result-blur.ppm" null: 2>&1 |
    awk '{print $1}'
}

printf '%-9s %10s %10s %7s %10s %10s %10s %14s\n' picture ours_s magick_s ratio \
  ours_dB magick_dB nearest_dB ours_dither_Mpx
for picture in plasma gradient rose wizard logo; do
  in=$work/$picture.ppm
  ours=$(best_of_three "$tool" "$in" "$work/ours.ppm")
  magick=$(best_of_three "$im" "$in" -dither FloydSteinberg -remap netscape: "$work/magick.gif")
  speed=$("$tool" --repeat 5 "$in" "$work/ours.ppm" 2>&1 | sed -n 's/.*mpix_per_s=//p')
  "$tool" --levels nearest "$in" "$work/nearest.ppm" 2>/dev/null
  "$im" "$in" -blur 0x1 "$work/original-blur.ppm"
  printf '%-9s %10.3f %10.3f %7.1f %10s %10s %10s %14s\n' "$picture" "$ours" "$magick" \
    "$(echo "$magick / $ours" | bc -l)" "$(blurred_psnr "$in" "$work/ours.ppm")" \
    "$(blurred_psnr "$in" "$work/magick.gif")" "$(blurred_psnr "$in" "$work/nearest.ppm")" \
    "$speed"
done
