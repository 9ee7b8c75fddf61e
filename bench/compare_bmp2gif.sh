#!/usr/bin/env bash
# Side by side: bmp2gif (its defaults: --reduce quality --dither stable, one shared palette, every
# optimiser pass) against the tools people use to turn true-colour pictures into a GIF:
#   ImageMagick  convert -layers optimize (256 colours, its own per-frame quantiser and dither)
#   gifsicle     -O2 --colors 256 on ImageMagick's unoptimised output (gifsicle's time only)
#   ffmpeg       palettegen + paletteuse (one palette for the whole clip, sierra2_4a dither)
#   gifski       1.7.1 from its npm package (a Linux binary; skipped where npm cannot give it), on
#                PNG frames written by ImageMagick (gifski's time only), at its default quality;
#                animations only (it refuses a single picture)
# on inputs made here, the same on every run:
#   clip         100 frames of 640 x 360 rendered video-like content (a plasma backdrop, a shaded
#                ball moving over it, the camera still for 60 frames and panning for 40)
#   photos       three photo-like 640 x 480 pictures rendered by ImageMagick, one GIF each
#   mandelbrot   60 frames of ffmpeg's mandelbrot source at 480 x 270:
#                ffmpeg -f lavfi -i mandelbrot=size=480x270:rate=10 -frames:v 60 %03d.bmp
#   screenshot   a 800 x 500 window with text in DejaVu Sans (fonts-dejavu-core), flat panels, a
#                gradient title bar and a photograph, one GIF
#   photographs  coffee.png (600 x 400), chelsea.png (451 x 300) and astronaut.png (512 x 512)
#                from the sample data of Debian's python3-skimage package (fetched with
#                apt-get download, not installed): coffee and chelsea are CC0 (photographers
#                Rachel Michetti and Stefan van der Walt), astronaut is a NASA picture in the
#                public domain; one GIF each
#   pan          60 frames of 640 x 360 panning 5 pixels a frame over coffee.png scaled to
#                960 x 640
# Per set and tool: bytes (and the ratio to ImageMagick's), PSNR against the input pictures
# over every frame as the GIF shows it (ImageMagick's -coalesce), the same after a Gaussian blur of
# sigma 1 of both sides (a dithered picture is seen blurred: dither noise is not counted as error),
# for animations the pixels that change between consecutive shown frames where the source did not
# (still), and the median wall time of ROUNDS runs (the tools alternate, each goes first in turn).
#
# Usage: bench/compare_bmp2gif.sh [BUILD_DIR]   (default build/bench, a Release build)
#   BMP2GIF=path/to/bmp2gif uses that program instead of building the target.
#   BMP2GIF_ARGS="..." passes options to bmp2gif (default: none, its defaults).
#   ROUNDS=N runs of each tool per set (default 3).
#   SETS="clip photos ..." and TOOLS="bmp2gif ffmpeg ..." measure only those (default: all).
# Needs: cmake, g++, cc; installs imagemagick, gifsicle, ffmpeg and fonts-dejavu-core when missing;
# npm for gifski.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${ROUNDS:-3}
read -r -a sets <<<"${SETS:-clip photos mandelbrot screenshot photographs pan}"
read -r -a tools <<<"${TOOLS:-bmp2gif imagemagick gifsicle ffmpeg gifski}"
read -r -a bmp2gif_args <<<"${BMP2GIF_ARGS:-}"

./scripts/install-packages.sh imagemagick gifsicle ffmpeg fonts-dejavu-core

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
cc -O2 -o "$work/still_pixels" bench/tools/still_pixels.c

# gifski from its npm package, when the registry gives it.
gifski=""
if [[ " ${tools[*]} " == *" gifski "* ]]; then
  if command -v npm >/dev/null &&
    (cd "$work" && npm pack --silent gifski@1.7.1 >/dev/null 2>&1 && tar xzf gifski-*.tgz) &&
    "$work/package/bin/debian/gifski" --version >/dev/null 2>&1; then
    gifski=$work/package/bin/debian/gifski
  else
    echo "gifski: not available, skipped" >&2
    tools=("${tools[@]/gifski/}")
  fi
fi
read -r -a tools <<<"${tools[*]}"

# ---- inputs: $work/<set>/*.bmp
echo "making the inputs in $work ..." >&2
wants() { [[ " ${sets[*]} " == *" $1 "* ]]; }
if wants clip; then
  mkdir -p "$work/clip"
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
fi
if wants photos; then
  mkdir -p "$work/photos"
  $im -seed 11 -size 640x480 plasma:fractal -blur 0x1 BMP3:"$work/photos/plasma.bmp"
  $im -seed 5 -size 640x480 plasma:'#203060'-'#e0c080' BMP3:"$work/photos/dusk.bmp"
  $im -size 640x480 gradient:'#3070c0'-'#f0f0ff' \
    \( -seed 3 -size 640x200 plasma:'#205010'-'#90b040' -blur 0x1 \) -geometry +0+280 \
    -composite BMP3:"$work/photos/field.bmp"
fi
if wants mandelbrot; then
  mkdir -p "$work/mandelbrot"
  ffmpeg -v error -f lavfi -i mandelbrot=size=480x270:rate=10 -frames:v 60 -pix_fmt bgr24 \
    "$work/mandelbrot/%03d.bmp"
fi
if wants photographs || wants pan || wants screenshot; then
  (cd "$work" && apt-get download python3-skimage >/dev/null 2>&1 &&
    dpkg -x python3-skimage_*.deb skimage)
  data=$work/skimage/usr/lib/python3/dist-packages/skimage/data
fi
if wants photographs; then
  mkdir -p "$work/photographs"
  for name in coffee chelsea astronaut; do
    $im "$data/$name.png" -alpha off BMP3:"$work/photographs/$name.bmp"
  done
fi
if wants pan; then
  mkdir -p "$work/pan"
  $im "$data/coffee.png" -alpha off -resize 960x640 "$work/pan-source.png"
  for i in $(seq 0 59); do
    $im "$work/pan-source.png" -crop "640x360+$((i * 5))+140" +repage \
      BMP3:"$(printf '%s/pan/%03d.bmp' "$work" "$i")"
  done
fi
if wants screenshot; then
  mkdir -p "$work/screenshot"
  font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  text="GIF files hold up to 256 colours per frame. A picture with more is reduced to a palette,
and its pixels are dithered where the palette lacks a colour. The frames of an animation share
one palette when they can: the optimiser then makes the pixels a frame repeats from the one
before it transparent, and the file shrinks."
  $im -size 800x500 xc:'#f4f4f4' \
    \( -size 800x36 gradient:'#3a5f9a'-'#203860' \) -geometry +0+0 -composite \
    -fill white -font "$font" -pointsize 16 -annotate +14+24 'bmp2gif - Document 1' \
    -fill '#e8e8e8' -draw 'rectangle 0,36 180,500' \
    -fill '#202020' -pointsize 13 -annotate +16+70 'Files' -annotate +16+94 'Pictures' \
    -annotate +16+118 'Animations' -annotate +16+142 'Settings' \
    -fill '#c8d8f0' -draw 'rectangle 4,104 176,124' -fill '#202020' -annotate +16+118 'Animations' \
    -pointsize 14 -annotate +200+70 "$text" \
    \( "$data/chelsea.png" -resize 300x200 \) -geometry +480+250 -composite \
    -fill '#2060c0' -draw 'roundrectangle 200,440 320,470 6,6' \
    -fill white -pointsize 14 -annotate +232+460 'Save' \
    -alpha off BMP3:"$work/screenshot/window.bmp"
fi

animated() { [[ $1 == clip || $1 == mandelbrot || $1 == pan ]]; }

# The pictures of a set in rows of ten (ImageMagick's size limits refuse one long column).
grid() { $montage -mode concatenate -tile 10x "${@:2}" "$1"; }
for set in "${sets[@]}"; do
  # The reference of a set: its pictures.
  grid "$work/$set-ref.png" "$work/$set"/*.bmp
  $im "$work/$set-ref.png" -blur 0x1 "$work/$set-ref-blur.png"
  # gifsicle's input: ImageMagick's GIF without optimisation (its time is not gifsicle's);
  # gifski's: PNG frames (their time is not gifski's).
  mkdir -p "$work/$set-plain" "$work/$set-png"
  if animated "$set"; then
    $im -delay 10 -loop 0 "$work/$set"/*.bmp "$work/$set-plain/all.gif"
  else
    for input in "$work/$set"/*.bmp; do
      $im "$input" "$work/$set-plain/$(basename "$input" .bmp).gif"
    done
  fi
  if [[ -n $gifski ]] && animated "$set"; then
    for input in "$work/$set"/*.bmp; do
      $im "$input" "$work/$set-png/$(basename "$input" .bmp).png"
    done
  fi
done

# ---- the tools: run NAME SET OUT_DIR writes OUT_DIR/<picture>.gif (one all.gif for animations)
run() {
  local name=$1 set=$2 out=$3
  local inputs=("$work/$set"/*.bmp)
  mkdir -p "$out"
  if animated "$set"; then
    case $name in
      bmp2gif) "$tool" -q "${bmp2gif_args[@]}" -o "$out/all.gif" "${inputs[@]}" ;;
      imagemagick) $im -delay 10 -loop 0 "${inputs[@]}" -layers optimize "$out/all.gif" ;;
      gifsicle) gifsicle -w -O2 --colors 256 "$work/$set-plain/all.gif" -o "$out/all.gif" ;;
      ffmpeg)
        ffmpeg -v error -y -framerate 10 -i "$work/$set/%03d.bmp" \
          -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' -loop 0 "$out/all.gif"
        ;;
      gifski) "$gifski" -q --fps 10 -o "$out/all.gif" "$work/$set-png"/*.png ;;
    esac
    return
  fi
  for input in "${inputs[@]}"; do
    local base gif
    base=$(basename "$input" .bmp)
    gif=$out/$base.gif
    case $name in
      bmp2gif) "$tool" -q "${bmp2gif_args[@]}" -o "$gif" "$input" ;;
      imagemagick) $im "$input" -layers optimize "$gif" ;;
      gifsicle) gifsicle -w -O2 --colors 256 "$work/$set-plain/$base.gif" -o "$gif" ;;
      ffmpeg)
        ffmpeg -v error -y -i "$input" -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' \
          "$gif"
        ;;
    esac
  done
}

now() { date +%s%N; }
declare -A times
for set in "${sets[@]}"; do
  for ((round = 0; round < rounds; ++round)); do
    for ((k = 0; k < ${#tools[@]}; ++k)); do
      name=${tools[$(((k + round) % ${#tools[@]}))]}
      # gifski makes animations only: it refuses a single picture.
      [[ $name == gifski ]] && ! animated "$set" && continue
      start=$(now)
      run "$name" "$set" "$work/out/$set/$name"
      end=$(now)
      times[$set.$name]+="$(((end - start) / 1000000)) "
    done
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
psnr() { $compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{printf "%.2f", $1}'; }

for set in "${sets[@]}"; do
  pictures=("$work/$set"/*.bmp)
  size=$(identify -format '%w x %h' "${pictures[0]}")
  echo
  if animated "$set"; then
    echo "== $set: ${#pictures[@]} frames of $size, one GIF"
    # The source frames, for the still pixels.
    $im "${pictures[@]}" -depth 8 rgb:"$work/$set-source.rgb"
  else
    echo "== $set: ${#pictures[@]} picture(s) of $size or so, one GIF each (sums)"
  fi
  printf '%-12s %10s %8s %8s %13s %7s %9s %8s\n' tool bytes vs-IM PSNR PSNR-blurred still ms vs-IM
  im_bytes=$(du -cb "$work/out/$set/imagemagick"/*.gif 2>/dev/null | tail -1 | cut -f1)
  im_ms=$(echo "${times[$set.imagemagick]:-0}" | median)
  for name in "${tools[@]}"; do
    [[ $name == gifski ]] && ! animated "$set" && continue
    out=$work/out/$set/$name
    bytes=$(du -cb "$out"/*.gif | tail -1 | cut -f1)
    # Every frame as the GIF shows it, laid out as the reference is.
    mkdir -p "$out/shown"
    for gif in "$out"/*.gif; do
      $im "$gif" -coalesce -alpha off "$out/shown/$(basename "$gif" .gif)-%03d.png"
    done
    grid "$out/shown.png" "$out"/shown/*.png
    $im "$out/shown.png" -blur 0x1 "$out/shown-blur.png"
    still=-
    if animated "$set"; then
      $im "$out"/shown/*.png -depth 8 rgb:"$out/shown.rgb"
      still=$("$work/still_pixels" "$work/$set-source.rgb" "$out/shown.rgb" \
        "$(identify -format '%[fx:w*h*3]' "${pictures[0]}")")
    fi
    ms=$(echo "${times[$set.$name]}" | median)
    printf '%-12s %10d %8.3f %8s %13s %7s %9d %8.2f\n' "$name" "$bytes" \
      "$(echo "$bytes / ${im_bytes:-$bytes}" | bc -l)" \
      "$(psnr "$work/$set-ref.png" "$out/shown.png")" \
      "$(psnr "$work/$set-ref-blur.png" "$out/shown-blur.png")" "$still" "$ms" \
      "$(echo "${im_ms:-0} / ($ms + 0.001)" | bc -l)"
  done
done
echo
echo "vs-IM: bytes over ImageMagick's, and ImageMagick's time over the tool's (above 1: faster)."
echo "still: pixels that change between consecutive shown frames where the source did not."
echo "Goal for bmp2gif: both PSNRs at least ImageMagick's and within 1 dB of ffmpeg's, bytes at"
echo "most the smaller of theirs, no still pixel changed, 5 x ImageMagick's and 3 x ffmpeg's speed."
