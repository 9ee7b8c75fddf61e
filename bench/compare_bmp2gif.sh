#!/usr/bin/env bash
# Side by side: bmp2gif (its defaults: one shared 256-colour octree palette, Floyd-Steinberg,
# every optimiser pass) against the tools people use to turn true-colour pictures into a GIF:
#   ImageMagick  convert -layers optimize (256 colours, its own per-frame quantiser and dither)
#   gifsicle     -O2 --colors 256 on ImageMagick's unoptimised output (gifsicle's time only)
#   ffmpeg       palettegen + paletteuse (one palette for the whole clip, sierra2_4a dither)
# on inputs made here with ImageMagick: a clip of 100 frames of 640 x 360 rendered video-like
# content (a photo-like backdrop, a shaded ball moving over it, the camera still for 60 frames
# and panning for 40), and a few photo-like 640 x 480 pictures, each its own GIF.
# Per set and tool: bytes (and the ratio to ImageMagick's), PSNR against the input pictures
# over every frame as the GIF shows it (ImageMagick's -coalesce), the same after a small blur of
# both sides (a dithered picture is seen blurred: dither noise is not counted as error), and the
# median wall time of ROUNDS runs (the tools alternate, each goes first in turn).
#
# Usage: bench/compare_bmp2gif.sh [BUILD_DIR]   (default build/bench, a Release build)
#   BMP2GIF=path/to/bmp2gif uses that program instead of building the target.
#   ROUNDS=N runs of each tool per set (default 3).
# Needs: cmake, g++; installs imagemagick, gifsicle and ffmpeg when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${ROUNDS:-3}

./scripts/install-packages.sh imagemagick gifsicle ffmpeg

tool=${BMP2GIF:-}
if [[ -z $tool ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
    -DGIF2BMP_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j2 --target bmp2gif >/dev/null
  tool=$build/bmp2gif
fi
# ImageMagick 6 under its own name when there is one (convert may be a wrapper).
im=convert
command -v convert-im6.q16 >/dev/null && im=convert-im6.q16
compare=compare
command -v compare-im6.q16 >/dev/null && compare="compare-im6.q16"
montage=montage
command -v montage-im6.q16 >/dev/null && montage="montage-im6.q16"

mkdir -p "$build"
work=$(mktemp -d "$build/compare-bmp2gif.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- inputs
echo "making the inputs in $work ..." >&2
mkdir -p "$work/clip" "$work/photos"
$im -seed 7 -size 760x360 plasma:fractal -blur 0x3 "$work/backdrop.png"
$im -size 80x80 radial-gradient:'#fff0d0'-'#902000' \
  \( -size 80x80 xc:black -fill white -draw 'circle 40,40 40,2' \) \
  -alpha off -compose CopyOpacity -composite "$work/ball.png"
for i in $(seq 0 99); do
  pan=$((i < 60 ? 0 : (i - 60) * 3))
  x=$((20 + i * 5))
  y=$((140 + (i % 20 < 10 ? i % 20 : 20 - i % 20) * 9))
  $im "$work/backdrop.png" -crop "640x360+$pan+0" +repage "$work/ball.png" -geometry "+$x+$y" \
    -composite BMP3:"$(printf '%s/clip/%03d.bmp' "$work" "$i")"
done
$im -seed 11 -size 640x480 plasma:fractal -blur 0x1 BMP3:"$work/photos/plasma.bmp"
$im -seed 5 -size 640x480 plasma:'#203060'-'#e0c080' BMP3:"$work/photos/dusk.bmp"
$im -size 640x480 gradient:'#3070c0'-'#f0f0ff' \
  \( -seed 3 -size 640x200 plasma:'#205010'-'#90b040' -blur 0x1 \) -geometry +0+280 \
  -composite BMP3:"$work/photos/field.bmp"

# The pictures of a set in rows of ten (ImageMagick's size limits refuse one long column).
grid() { $montage -mode concatenate -tile 10x "${@:2}" "$1"; }
# The reference of a set: its pictures.
grid "$work/clip-ref.png" "$work"/clip/*.bmp
grid "$work/photos-ref.png" "$work"/photos/*.bmp
$im "$work/clip-ref.png" -blur 0x1 "$work/clip-ref-blur.png"
$im "$work/photos-ref.png" -blur 0x1 "$work/photos-ref-blur.png"

# ---- the tools: run NAME SET OUT_DIR writes OUT_DIR/<picture>.gif (one GIF for the clip)
run() {
  local name=$1 set=$2 out=$3
  local inputs=("$work/$set"/*.bmp)
  mkdir -p "$out"
  if [[ $set == clip ]]; then
    case $name in
      bmp2gif) "$tool" -q -o "$out/all.gif" "${inputs[@]}" ;;
      imagemagick) $im -delay 10 -loop 0 "${inputs[@]}" -layers optimize "$out/all.gif" ;;
      gifsicle) gifsicle -w -O2 --colors 256 "$work/clip-plain.gif" -o "$out/all.gif" ;;
      ffmpeg)
        ffmpeg -v error -y -framerate 10 -i "$work/clip/%03d.bmp" \
          -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' -loop 0 "$out/all.gif"
        ;;
    esac
    return
  fi
  for input in "${inputs[@]}"; do
    local gif
    gif=$out/$(basename "$input" .bmp).gif
    case $name in
      bmp2gif) "$tool" -q -o "$gif" "$input" ;;
      imagemagick) $im "$input" -layers optimize "$gif" ;;
      gifsicle) gifsicle -w -O2 --colors 256 "$work/photos-plain/$(basename "$gif")" -o "$gif" ;;
      ffmpeg)
        ffmpeg -v error -y -i "$input" -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' \
          "$gif"
        ;;
    esac
  done
}

# gifsicle's input: ImageMagick's GIF without optimisation (its time is not gifsicle's).
$im -delay 10 -loop 0 "$work"/clip/*.bmp "$work/clip-plain.gif"
mkdir -p "$work/photos-plain"
for input in "$work"/photos/*.bmp; do
  $im "$input" "$work/photos-plain/$(basename "$input" .bmp).gif"
done

tools=(bmp2gif imagemagick gifsicle ffmpeg)
now() { date +%s%N; }
declare -A times
for set in clip photos; do
  for ((round = 0; round < rounds; ++round)); do
    for ((k = 0; k < ${#tools[@]}; ++k)); do
      name=${tools[$(((k + round) % ${#tools[@]}))]}
      start=$(now)
      run "$name" "$set" "$work/out/$set/$name"
      end=$(now)
      times[$set.$name]+="$(((end - start) / 1000000)) "
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
psnr() { $compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{printf "%.2f", $1}'; }

for set in clip photos; do
  echo
  if [[ $set == clip ]]; then
    echo "== clip: 100 frames of 640 x 360 video-like content, $(du -cb "$work"/clip/*.bmp | tail -1 | cut -f1) bytes of BMP"
  else
    photos=("$work"/photos/*.bmp)
    echo "== photos: ${#photos[@]} photo-like pictures of 640 x 480, one GIF each (sums)"
  fi
  printf '%-12s %10s %8s %8s %13s %9s %8s\n' tool bytes vs-IM PSNR PSNR-blurred ms vs-IM
  im_bytes=$(du -cb "$work/out/$set/imagemagick"/*.gif | tail -1 | cut -f1)
  im_ms=$(echo "${times[$set.imagemagick]}" | median)
  for name in "${tools[@]}"; do
    out=$work/out/$set/$name
    bytes=$(du -cb "$out"/*.gif | tail -1 | cut -f1)
    # Every frame as the GIF shows it, laid out as the reference is.
    mkdir -p "$out/shown"
    for gif in "$out"/*.gif; do
      $im "$gif" -coalesce "$out/shown/$(basename "$gif" .gif)-%03d.png"
    done
    grid "$out/shown.png" "$out"/shown/*.png
    $im "$out/shown.png" -blur 0x1 "$out/shown-blur.png"
    ms=$(echo "${times[$set.$name]}" | median)
    printf '%-12s %10d %8.3f %8s %13s %9d %8.2f\n' "$name" "$bytes" \
      "$(echo "$bytes / $im_bytes" | bc -l)" "$(psnr "$work/$set-ref.png" "$out/shown.png")" \
      "$(psnr "$work/$set-ref-blur.png" "$out/shown-blur.png")" "$ms" \
      "$(echo "$im_ms / ($ms + 0.001)" | bc -l)"
  done
done
echo
echo "vs-IM: bytes over ImageMagick's, and ImageMagick's time over the tool's (above 1: faster)."
echo "Goal for bmp2gif: PSNR within 1.5 dB of ImageMagick's, at most 1.15 x its bytes, 5 x faster."
