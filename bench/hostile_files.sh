#!/usr/bin/env bash
# Small hand-made GIFs that ask for huge pixel buffers, and one large honest animation, run
# through gif2bmp with /usr/bin/time -v: exit status, error line, wall time and peak resident
# memory of each. Shows what the decode budget (--max-memory) does with them.
#
#   huge-frame.gif        49 B  one 65535 x 65535 frame, transparent index 3, two bytes of data
#   huge-frame-x8.gif    229 B  the same frame eight times, with a loop extension
#   grown-screen.gif      72 B  a 16 x 16 screen; a 1 x 1 frame at (65534, 65534) grows it to
#                               65535 x 65535
#   hd-300.gif                  1920 x 1080, 300 frames (each: transparent index 1, the data ends
#                               early, so every pixel is filled): what a real animation holds
#
# Usage: bench/hostile_files.sh GIF2BMP [WORK_DIR] [-- extra gif2bmp options]
#   CAP_MIB=N runs each program under ulimit -v N MiB (for builds without a budget).
#   SKIP_HD=1 leaves out hd-300.gif (its 300 frame files take 1.2 GB on disk for a moment).
# Needs: bash, GNU time.
set -euo pipefail
exe=$(realpath "$1")
shift
work=${1:-$(mktemp -d)}
[[ $# -gt 0 ]] && shift
[[ ${1:-} == -- ]] && shift
mkdir -p "$work"

# Little-endian 16-bit word as printf escapes.
word() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8)); }
header() {  # width height: GIF89a, global table of 4 colours (black, red, green, white)
  printf "GIF89a$(word "$1")$(word "$2")\x81\x00\x00"
  printf '\x00\x00\x00\xff\x00\x00\x00\xff\x00\xff\xff\xff'
}
control() { printf "\x21\xf9\x04\x01\x00\x00$(printf '\\x%02x' "$1")\x00"; }  # transparent index
loop() { printf '\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'; }
# Image descriptor (left top width height) and LZW data of minimum code size 2: a clear code,
# one pixel of index 1 and the end code, in two bytes; every other pixel keeps the fill index.
frame() { printf "\x2c$(word "$1")$(word "$2")$(word "$3")$(word "$4")\x00\x02\x02\x4c\x01\x00"; }

{ header 65535 65535; control 3; frame 0 0 65535 65535; printf '\x3b'; } >"$work/huge-frame.gif"
{
  header 65535 65535
  loop
  for _ in 1 2 3 4 5 6 7 8; do control 3; frame 0 0 65535 65535; done
  printf '\x3b'
} >"$work/huge-frame-x8.gif"
{
  header 16 16
  control 3
  frame 0 0 16 16
  control 3
  frame 65534 65534 1 1
  printf '\x3b'
} >"$work/grown-screen.gif"
files=(huge-frame.gif huge-frame-x8.gif grown-screen.gif)
if [[ -z ${SKIP_HD:-} ]]; then
  { header 1920 1080; loop; for _ in $(seq 300); do control 1; frame 0 0 1920 1080; done
    printf '\x3b'; } >"$work/hd-300.gif"
  files+=(hd-300.gif)
fi

printf '%-20s %6s %5s %9s %10s  %s\n' file bytes exit "wall s" "peak MiB" "error line"
for f in "${files[@]}"; do
  out="$work/out-${f%.gif}"
  rm -rf "$out" && mkdir -p "$out"
  set +e
  (
    [[ -n ${CAP_MIB:-} ]] && ulimit -v $((CAP_MIB * 1024))
    exec /usr/bin/time -v "$exe" -q -o "$out" "$@" "$work/$f"
  ) >"$out.stdout" 2>"$out.stderr"
  status=$?
  set -e
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$out.stderr" |
    awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$out.stderr")
  message=$(grep -v '^\s' "$out.stderr" | grep -v '^Command' | head -1 || true)
  printf '%-20s %6s %5s %9s %10s  %s\n' "$f" "$(stat -c %s "$work/$f")" "$status" "$wall" "$rss" \
    "${message:0:160}"
  rm -rf "$out"
done
