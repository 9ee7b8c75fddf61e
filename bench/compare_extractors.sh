#!/usr/bin/env bash
# Side-by-side: gif2bmp, the two speed peers of ../shared/peers (giflib and Wuffs, which write the
# same files), ImageMagick (convert -coalesce) and ffmpeg extract every frame of the benchmark
# animations (bench/tools/make_bench_inputs.cpp: those of bench/BenchAnimations.h and the long
# ones made with our own encoder). Each round runs every tool once per input, in an order that
# turns from round to round; the table gives, per tool and input, the median wall time, the
# composed megapixels per second (width × height × frames / wall time) and the median peak RSS
# (GNU time). gif2bmp's files are checked against the giflib peer's in the first round.
#
# Usage: bench/compare_extractors.sh [BUILD_DIR]   (default build/bench, a Release build)
# Environment: ROUNDS (default 3), TIMEOUT seconds per run (default 300), INPUTS (a folder to
# keep the generated inputs in between runs; default: inside the run's folder), ONLY (a pattern
# of the input names to run), CONVERT (ImageMagick's convert, default convert), JOBS (build
# jobs, default 2), BEFORE (another gif2bmp binary, a copy of an earlier build: run too, as
# "before").
# FORMAT=png compares PNG frame files instead: gif2bmp --format png, ImageMagick and ffmpeg
# writing %06d.png (the peers write BMP only and are left out); the last column then gives the
# bytes of gif2bmp's files against ffmpeg's.
# ImageMagick and ffmpeg are left out ("—") on the inputs of more than 10 000 frames or
# 2 gigapixels: ImageMagick holds every coalesced frame in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${ROUNDS:-3}
limit=${TIMEOUT:-300}
convert=${CONVERT:-convert}
peers=../shared/peers

./scripts/install-packages.sh g++ cmake libgif-dev libcli11-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev imagemagick ffmpeg time \
  coreutils >/dev/null
# A build folder that exists is used as it is configured.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
    -DGIF2BMP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target gif2bmp gifencode >/dev/null
# A folder of this run's own: two comparisons on one build folder do not share inputs or frames.
work=$(mktemp -d "$build/compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
inputs=${INPUTS:-$work/inputs}
"$peers/build.sh" "$work/peers" >/dev/null
g++ -O2 -std=c++20 -I. bench/tools/make_bench_inputs.cpp "$build/libgifencode.a" \
  "$build/libgifcolor.a" "$build/libgifmodel.a" "$build/libgifplatform.a" -lgif -lpng16 -ljpeg -lz \
  -pthread -o "$work/make_bench_inputs"
"$work/make_bench_inputs" "$inputs" | grep -E -- "${ONLY:-.}" >"$work/inputs.txt"

format=${FORMAT:-bmp}
tools=(gif2bmp wuffs giflib imagemagick ffmpeg)
[ -z "${BEFORE:-}" ] || tools=(gif2bmp before wuffs giflib imagemagick ffmpeg)
if [ "$format" = png ]; then
  tools=(gif2bmp imagemagick ffmpeg)
  [ -z "${BEFORE:-}" ] || tools=(gif2bmp before imagemagick ffmpeg)
fi
# The command of a tool for one input and output folder.
command_of() {
  case $1 in
    gif2bmp) echo "$build/gif2bmp -q --format $format -o $3 $2" ;;
    before) echo "$BEFORE -q --format $format -o $3 $2" ;;
    wuffs) echo "$work/peers/wuffs_bmp $2 $3" ;;
    giflib) echo "$work/peers/giflib_bmp565 $2 $3" ;;
    imagemagick) echo "$convert $2 -coalesce $3/%06d.$format" ;;
    ffmpeg) echo "ffmpeg -nostdin -v error -i $2 -fps_mode passthrough $3/%06d.$format" ;;
  esac
}

# One run: appends "input tool wall_s rss_kib files status bytes" to the results. The files of
# gif2bmp and of the giflib peer are kept for the check after the first round; the others are
# dropped.
run() {
  local name=$1 tool=$2 gif=$3 keep=$4 out=$work/out/$2
  rm -rf "$out" && mkdir -p "$out"
  local status=ok
  # Wall time from the shell's clock (GNU time's has 10 ms steps), peak RSS from GNU time.
  local start=$EPOCHREALTIME
  # shellcheck disable=SC2046 # the command is split into words on purpose
  timeout "$limit" /usr/bin/time -f '%e %M' -o "$work/time" $(command_of "$tool" "$gif" "$out") \
    >/dev/null 2>"$work/err" || status=failed
  local end=$EPOCHREALTIME
  [ -s "$work/time" ] && grep -q '^[0-9.]* [0-9]*$' "$work/time" || status=timeout
  local wall=0 rss=0
  [ $status != timeout ] && read -r wall rss < <(tail -1 "$work/time")
  [ $status != timeout ] && wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  [ $status = failed ] && grep -q 'exited with non-zero' "$work/time" && status="exit-$(
    awk '/exited with non-zero/ {print $NF}' "$work/time")"
  echo "$name $tool $wall $rss $(find "$out" -type f | wc -l) $status $(du -sb "$out" | cut -f1)" \
    >>"$work/results"
  rm -f "$work/time"
  if ! ((keep)) || [[ $tool != gif2bmp && $tool != giflib ]]; then rm -rf "$out"; fi
}

: >"$work/results"
declare -A checked
for ((round = 0; round < rounds; ++round)); do
  while read -r gif width height frames; do
    name=$(basename "$gif" .gif)
    big=$((frames > 10000 || width * height * frames > 2000000000))
    for ((i = 0; i < ${#tools[@]}; ++i)); do
      tool=${tools[$(((i + round) % ${#tools[@]}))]}
      if ((big)) && [[ $tool == imagemagick || $tool == ffmpeg ]]; then continue; fi
      run "$name" "$tool" "$gif" $((round == 0))
    done
    if ((round == 0)) && [ "$format" = png ]; then
      checked[$name]=$(awk -v n="$name" '$1 == n && $2 == "gif2bmp" { g = $7 }
        $1 == n && $2 == "ffmpeg" { f = $7 }
        END { if (f > 0) printf "%.3f (%d / %d)", g / f, g, f; else printf "%d", g }' \
        "$work/results")
      rm -rf "$work/out"
    elif ((round == 0)); then
      # gif2bmp's files must be the giflib peer's, byte for byte.
      if [ "$(awk -v n="$name" '$1 == n && $2 == "gif2bmp" {print $6}' "$work/results")" != ok ]; then
        checked[$name]="gif2bmp failed"
      elif diff -rq "$work/out/gif2bmp" "$work/out/giflib" >/dev/null 2>&1; then
        checked[$name]=same
      else
        checked[$name]=DIFFERENT
      fi
      rm -rf "$work/out"
    fi
  done <"$work/inputs.txt"
done

# Medians per input and tool: "wall s, Mpix/s, peak MiB" (or what ended the run).
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
last="gif2bmp = giflib peer"
[ "$format" = png ] && last="bytes: gif2bmp / ffmpeg"
echo "| input (w × h × frames) | $(printf '%s | ' "${tools[@]}")$last |"
echo "|---|$(printf -- '---|%.0s' "${tools[@]}")---|"
while read -r gif width height frames; do
  name=$(basename "$gif" .gif)
  row="| $name ($width × $height × $frames) |"
  for tool in "${tools[@]}"; do
    runs=$(awk -v n="$name" -v t="$tool" '$1 == n && $2 == t' "$work/results")
    bad=$(awk '$6 != "ok" { print $6; exit }' <<<"$runs")
    wall=$(cut -d' ' -f3 <<<"$runs" | median)
    rss=$(cut -d' ' -f4 <<<"$runs" | median)
    if [ -z "$runs" ]; then
      cell="—"
    elif [ "$bad" = timeout ]; then
      cell="over $limit s"
    elif [ -n "$bad" ]; then
      cell=$(awk -v b="$bad" -v w="$wall" -v r="$rss" 'BEGIN {
        printf "%s after %.2f s, %.0f MiB", b, w, r / 1024 }')
    else
      cell=$(awk -v w="$wall" -v r="$rss" -v p="$((width * height * frames))" 'BEGIN {
        m = p / (w > 0 ? w : 0.005) / 1e6
        printf (w < 1 ? "%.3f" : "%.2f") " s, " (m >= 100 ? "%.0f" : m >= 1 ? "%.1f" : "%.2g") \
               " Mpix/s, %.0f MiB",
               w, m, r / 1024 }')
    fi
    row="$row $cell |"
  done
  echo "$row ${checked[$name]} |"
done <"$work/inputs.txt"
echo
echo "$rounds rounds; $(nproc) processors; wall time and peak RSS by GNU time; raw runs:"
sed 's/^/    /' "$work/results" | sort
