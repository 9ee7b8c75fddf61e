#!/usr/bin/env bash
# Side by side: our whole-image optimiser (bench/tools/optimize_gif.cpp: load, OptimizeImage with
# every pass, save) and `gifsicle -O2` on the same animations: the animated files of the corpus
# that the extractor must reproduce (expect `frames`, more than one frame), and a few corpus
# animations made full-frame by ImageMagick's `-coalesce` (every frame the whole screen, as many
# tools write them). Per file: input bytes, our bytes, gifsicle's, the ratios, and the best wall
# time of each program over ROUNDS runs (the two alternate, each goes first every other round);
# then the sums per set, the files we make more than 1 % larger than they were, and the total
# times. Every file we write must be read whole by giflib (DGifSlurp).
#
# Usage: bench/compare_optimize.sh [BUILD_DIR]   (default build/bench, a Release build)
#   OPTIMIZE_GIF=path/to/optimize_gif uses that program instead of building the target.
#   ROUNDS=N runs of each program per file (default 3).
#   GIF2BMP_CORPUS_DIR=path the corpus (default ../shared/corpus).
# Needs: cmake, g++, gcc; installs gifsicle, imagemagick and libgif-dev when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
rounds=${ROUNDS:-3}
corpus=${GIF2BMP_CORPUS_DIR:-../shared/corpus}
[[ -f $corpus/manifest.tsv ]] || { echo "no corpus at $corpus" >&2; exit 1; }

./scripts/install-packages.sh gifsicle imagemagick libgif-dev

tool=${OPTIMIZE_GIF:-}
if [[ -z $tool ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
    -DGIF2BMP_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j2 --target optimize_gif >/dev/null
  tool=$build/optimize_gif
fi
# ImageMagick 6 under its own name when there is one (convert may be a wrapper).
im=convert
command -v convert-im6.q16 >/dev/null && im=convert-im6.q16

# A folder of this run's own: two comparisons on one build folder do not share files.
mkdir -p "$build"
work=$(mktemp -d "$build/compare-optimize.XXXXXX")
trap 'rm -rf "$work"' EXIT

# giflib reads a file whole, every frame's pixels decoded, or says why not.
cat >"$work/giflib_reads.c" <<'EOF'
#include <gif_lib.h>
#include <stdio.h>
int main(int argc, char** argv) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == NULL || argc != 2) {
    fprintf(stderr, "%s\n", GifErrorString(error));
    return 1;
  }
  const int read = DGifSlurp(gif);
  const int images = gif->ImageCount;
  if (read != GIF_OK) fprintf(stderr, "%s\n", GifErrorString(gif->Error));
  DGifCloseFile(gif, &error);
  return read == GIF_OK && images > 0 ? 0 : 1;
}
EOF
gcc -O2 -Wall -Wextra "$work/giflib_reads.c" -lgif -o "$work/giflib_reads"

# The inputs, one "set<TAB>name<TAB>path" a line.
list=$work/inputs.tsv
awk -F'\t' 'NR == FNR { if (FNR > 1 && $2 == "frames") want[$1] = 1; next }
            FNR > 1 && ($1 in want) && $7 > 1 { name = $1; sub(/^files\//, "", name)
                                                  print "corpus\t" name "\t" $1 }' \
  "$corpus/expectations.tsv" "$corpus/manifest.tsv" |
  while IFS=$'\t' read -r set name path; do
    printf '%s\t%s\t%s\n' "$set" "$name" "$corpus/$path"
  done >"$list"
# Full-frame versions: a seven-segment display (whole-screen frames already), a small sprite
# spinner, a filmed sequence, a shape with background disposal, two colour swaps, water waves, a
# photo turning, and a photo that fills in over 259 frames (26 MB once coalesced).
coalesced=(
  android-gif-drawable/sample/res/drawable-nodpi/led7.gif
  local/spinner.gif
  wuffs/muybridge.gif
  pillow/avif/star.gif
  wuffs/animated-red-blue.gif
  libnsgif/data/waves.gif
  pillow/animated_hopper.gif
  image-gif/tests/samples/sample_big.gif
)
mkdir -p "$work/coalesced" "$work/out"
for path in "${coalesced[@]}"; do
  out=$work/coalesced/$(basename "$path" .gif)-coalesced.gif
  "$im" "$corpus/files/$path" -coalesce "$out"
  printf 'coalesced\t%s\t%s\n' "$(basename "$out")" "$out" >>"$list"
done

# Seconds (with microseconds) that a command takes, its output dropped; fails with the command.
took() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || return 1
  echo "$EPOCHREALTIME - $start" | bc -l
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

results=$work/results.tsv
failures=0
index=0
while IFS=$'\t' read -r set name path; do
  index=$((index + 1))
  ours=$work/out/$index-ours.gif
  theirs=$work/out/$index-gifsicle.gif
  ours_best=1000000 theirs_best=1000000
  for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
      t=$(took "$tool" "$path" "$ours") || { echo "optimize_gif failed: $name" >&2; break; }
      ours_best=$(min "$t" "$ours_best")
      t=$(took gifsicle -O2 "$path" -o "$theirs") || { echo "gifsicle failed: $name" >&2; break; }
      theirs_best=$(min "$t" "$theirs_best")
    else
      t=$(took gifsicle -O2 "$path" -o "$theirs") || { echo "gifsicle failed: $name" >&2; break; }
      theirs_best=$(min "$t" "$theirs_best")
      t=$(took "$tool" "$path" "$ours") || { echo "optimize_gif failed: $name" >&2; break; }
      ours_best=$(min "$t" "$ours_best")
    fi
  done
  if [[ ! -s $ours || ! -s $theirs ]]; then
    failures=$((failures + 1))
    continue
  fi
  # Our own time of optimise + save, without start-up, reading and loading.
  inner=$("$tool" --repeat "$rounds" "$path" "$ours" | sed -n 's/.*optimize_save_ms=\([0-9.]*\).*/\1/p')
  if ! "$work/giflib_reads" "$ours" 2>"$work/giflib.err"; then
    echo "giflib cannot read our output of $name: $(cat "$work/giflib.err")" >&2
    failures=$((failures + 1))
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$name" "$(stat -c %s "$path")" \
    "$(stat -c %s "$ours")" "$(stat -c %s "$theirs")" "$ours_best" "$theirs_best" "$inner" \
    >>"$results"
done <"$list"

awk -F'\t' '
  function row(set, name, input, ours, theirs, ours_s, theirs_s, inner) {
    printf "%-9s %-72s %10d %10d %10d %7.3f %7.3f %9.1f %9.1f %9.1f\n", set, name, input, ours,
      theirs, ours / theirs, ours / input, 1000 * ours_s, 1000 * theirs_s, inner
  }
  {
    row($1, $2, $3, $4, $5, $6, $7, $8)
    if (!($1 in count)) sets[++set_count] = $1
    input[$1] += $3; ours[$1] += $4; theirs[$1] += $5
    ours_s[$1] += $6; theirs_s[$1] += $7; inner[$1] += $8; count[$1]++
    if ($4 > 1.01 * $3) worse = worse sprintf("  %s: %d -> %d bytes (%+.2f %%)\n", $2, $3, $4,
                                             100 * ($4 / $3 - 1))
    if ($4 / $3 > worst_ratio) { worst_ratio = $4 / $3; worst = $2 }
  }
  BEGIN {
    printf "%-9s %-72s %10s %10s %10s %7s %7s %9s %9s %9s\n", "set", "file", "input", "ours",
      "gifsicle", "ours/gs", "ours/in", "ours_ms", "gs_ms", "opt+save"
  }
  END {
    print ""
    print "Sums (bytes; times in ms: best wall time of each program, and our optimise + save):"
    printf "%-9s %-72s %10s %10s %10s %7s %7s %9s %9s %9s\n", "set", "files", "input", "ours",
      "gifsicle", "ours/gs", "ours/in", "ours_ms", "gs_ms", "opt+save"
    for (i = 1; i <= set_count; i++) {
      set = sets[i]
      row(set, count[set] " files", input[set], ours[set], theirs[set], ours_s[set], theirs_s[set],
          inner[set])
      all_in += input[set]; all_ours += ours[set]; all_theirs += theirs[set]
      all_os += ours_s[set]; all_ts += theirs_s[set]; all_inner += inner[set]; all_count += count[set]
    }
    row("all", all_count " files", all_in, all_ours, all_theirs, all_os, all_ts, all_inner)
    print ""
    printf "ours / gifsicle -O2 over all files: %.3f (at most 1.15 wanted)\n", all_ours / all_theirs
    printf "ours / input over all files: %.3f (below 1 wanted)\n", all_ours / all_in
    printf "largest ours / input: %.4f (%s)\n", worst_ratio, worst
    printf "files more than 1 %% larger than their input:\n%s", worse == "" ? "  none\n" : worse
    printf "total time: ours %.3f s (optimise + save alone %.3f s), gifsicle -O2 %.3f s\n",
      all_os, all_inner / 1000, all_ts
  }' "$results"

if ((failures > 0)); then
  echo "$failures file(s) failed (see above)" >&2
  exit 1
fi
