#!/usr/bin/env bash
# Side by side: our octree reduction to 256 colours (ReduceToPalette with reduceQuantize, through
# bench/tools/reduce_ppm.cpp), ImageMagick's `convert in.ppm -colors 256 -dither None|
# FloydSteinberg out.ppm` and pngquant (256 colours, `--nofs` or its default dithering, PNG in
# and out) on true-colour pictures made by ImageMagick: photo-like (its plasma fractal, and its
# built-in rose scaled up), a smooth gradient and a screenshot-like picture (flat panels, lines
# and anti-aliased text around a photo), 640×480 to 4000×3000.
#
# Per picture and mode it prints the PSNR of each result against the original (without
# dithering: plain; with Floyd–Steinberg: after the same small blur of both, Gaussian sigma 1, so
# that the dither pattern counts as the eye averages it), the wall time of each program (whole
# run: read, reduce, write; best of REPEATS, default 3) and our reduction alone in Mpix/s.
#
# Usage: bench/compare_quantize.sh [BUILD_DIR]   (default build/bench, a Release build)
#   REDUCE_PPM=path/to/reduce_ppm uses that program instead of building the target reduce_ppm.
#   SIZES="640x480 1920x1080" limits the picture sizes (default 640x480 1920x1080 4000x3000).
# Needs: cmake, g++, imagemagick, pngquant, bc.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
repeats=${REPEATS:-3}
sizes=${SIZES:-640x480 1920x1080 4000x3000}

tool=${REDUCE_PPM:-}
if [[ -z $tool ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
    -DGIF2BMP_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j2 --target reduce_ppm >/dev/null
  tool=$build/reduce_ppm
fi
# ImageMagick 6 under its own name when there is one (convert may be a wrapper).
im=convert
command -v convert-im6.q16 >/dev/null && im=convert-im6.q16
compare_tool=compare
command -v compare-im6.q16 >/dev/null && compare_tool=compare-im6.q16
command -v pngquant >/dev/null || { echo "pngquant is missing" >&2; exit 1; }

mkdir -p "$build"
work=$(mktemp -d "$build/compare-quantize.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pictures, 8 bits per component (a 16-bit ImageMagick writes 16-bit PPM files by default).
make_pictures() {
  local size=$1 w=${1%x*} h=${1#*x}
  "$im" -seed 7 -size "$size" plasma:fractal -depth 8 "$work/plasma-$size.ppm"
  "$im" rose: -resize "$size!" -depth 8 "$work/rose-$size.ppm"
  "$im" -size "$size" gradient:'#203060-#f0d070' -depth 8 "$work/gradient-$size.ppm"
  # A window: title bar, side panel, text lines, a few controls and a photo.
  local text="" y
  for ((y = h / 8; y < h - 20; y += h / 20)); do
    text+=" -annotate +$((w / 4 + 10))+$y 'Colour reduction of a true-colour screenshot, line $y'"
  done
  eval "\"$im\" -size $size xc:'#f0f0f0' -fill '#2b579a' -draw 'rectangle 0,0 $w,$((h / 16))' \
    -fill '#e6e6e6' -draw 'rectangle 0,$((h / 16)) $((w / 5)),$h' \
    -fill '#0078d7' -draw 'roundrectangle 20,$((h / 10)) $((w / 5 - 20)),$((h / 10 + h / 20)) 6,6' \
    -stroke '#a0a0a0' -fill none -draw 'line $((w / 5)),$((h / 16)) $((w / 5)),$h' -stroke none \
    -font DejaVu-Sans -pointsize $((h / 60 + 6)) -fill '#202020' $text \
    \\( rose: -resize $((w / 3))x$((h / 3))! \\) -geometry +$((w * 3 / 5))+$((h * 3 / 5)) \
    -composite -depth 8 \"$work/screen-$size.ppm\""
}

# Best wall time in seconds of REPEATS runs of a command.
best_time() {
  local best=""
  for ((i = 0; i < repeats; ++i)); do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
  done
  printf '%.3f' "$best"
}

psnr() {
  "$compare_tool" -metric PSNR "$1" "$2" null: 2>&1 | awk '{printf "%.2f", $1}'
}
# PSNR of a result against the original, both blurred alike.
blurred_psnr() {
  "$im" "$1" -blur 0x1 "$work/a-blur.ppm"
  "$im" "$2" -blur 0x1 "$work/b-blur.ppm"
  psnr "$work/a-blur.ppm" "$work/b-blur.ppm"
}

printf '%-20s %-6s | %8s %8s %8s | %8s %8s %8s | %8s\n' picture dither ours_dB magick_dB \
  pngq_dB ours_s magick_s pngq_s ours_Mpx
for size in $sizes; do
  make_pictures "$size"
  for picture in plasma rose gradient screen; do
    in=$work/$picture-$size.ppm
    "$im" "$in" "$work/in.png"
    for mode in none fs; do
      if [[ $mode == none ]]; then
        dither=0 magick_dither=None pngq_opts=(--nofs) measure=psnr
      else
        dither=1 magick_dither=FloydSteinberg pngq_opts=() measure=blurred_psnr
      fi
      ours_s=$(best_time "$tool" --dither $dither "$in" "$work/ours.ppm")
      magick_s=$(best_time "$im" "$in" -dither "$magick_dither" -colors 256 "$work/magick.ppm")
      pngq_s=$(best_time pngquant --force "${pngq_opts[@]}" --output "$work/pngq.png" 256 \
        "$work/in.png")
      mpx=$("$tool" --repeat "$repeats" --dither $dither "$in" "$work/ours.ppm" 2>&1 |
        sed -n 's/.*mpix_per_s=//p')
      printf '%-20s %-6s | %8s %8s %8s | %8s %8s %8s | %8s\n' "$picture-$size" "$mode" \
        "$($measure "$in" "$work/ours.ppm")" "$($measure "$in" "$work/magick.ppm")" \
        "$($measure "$in" "$work/pngq.png")" "$ours_s" "$magick_s" "$pngq_s" "$mpx"
    done
  done
  rm -f "$work"/*-"$size".ppm
done
