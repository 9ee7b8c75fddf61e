#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12 packages; nothing when already present),
# runs the fuzz targets for three minutes, then builds and runs every test twice: a Release build,
# and an ASan + UBSan build (both replay the fuzz regression files, a crash file just found
# included), and the thread tests under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-packages.sh g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libgif-dev \
  qt6-base-dev fonts-dejavu-core libcli11-dev xvfb clang-format clang libclang-rt-14-dev pkg-config \
  imagemagick libpng-dev libjpeg62-turbo-dev zlib1g-dev

echo "== Formatting and layering"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
./scripts/check-layers.sh

jobs=$(nproc)

# libFuzzer on each route that reads GIF bytes (the whole-file reader, and the frame reader with
# the compositor that the command line's fast route is built on; clang, ASan + UBSan), from the corpus and the regression files, on the writing side (animations built,
# optimised, saved and played again) and the maker (pictures made into a GIF that must play them)
# from their seeds, and on the BMP, ICO, PNG and JPEG readers from their seeds: 22 s per target.
# A crash file lands in fuzz/regressions/, where the test suites below replay it; the script
# fails at the end when a run found one.
fuzz_status=0
if command -v clang++ >/dev/null; then
  echo "== Fuzz smoke runs (22 s per target: GIF reading, writing, making, BMP, ICO, PNG and JPEG)"
  cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DGIF2BMP_FUZZ=ON -DGIF2BMP_SANITIZE=ON -DGIF2BMP_BUILD_TESTS=OFF \
    -DGIF2BMP_BUILD_BENCHMARKS=OFF -DGIF2BMP_BUILD_GUI=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzz_load fuzz_stream fuzz_write fuzz_make fuzz_bmp \
    fuzz_ico fuzz_png fuzz_jpeg
  gif_seeds=(fuzz/regressions)
  corpus=$(cmake -L -N build/fuzz | sed -n 's/^GIF2BMP_CORPUS_DIR:PATH=//p')
  [ -d "$corpus/files" ] && gif_seeds+=("$corpus/files")
  # The writing side, the maker and the platform's BMP, ICO, PNG and JPEG readers: from their own
  # seeds.
  for target in fuzz_load fuzz_stream fuzz_write fuzz_make fuzz_bmp fuzz_ico fuzz_png fuzz_jpeg; do
    case $target in
      fuzz_write | fuzz_make | fuzz_bmp | fuzz_ico | fuzz_png | fuzz_jpeg)
        seeds=("fuzz/seeds/${target#fuzz_}" fuzz/regressions) seconds=22 ;;
      *) seeds=("${gif_seeds[@]}") seconds=22 ;;
    esac
    found=$(mktemp -d build/fuzz/found.XXXXXX)
    build/fuzz/$target "$found" "${seeds[@]}" -max_total_time=$seconds -malloc_limit_mb=64 \
      -rss_limit_mb=2048 -timeout=30 -artifact_prefix=fuzz/regressions/ -print_final_stats=1 \
      2>build/fuzz/$target.log || fuzz_status=$?
    rm -rf "$found"
    echo "$target:"
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^==[0-9]+==ERROR|^artifact_prefix' \
      build/fuzz/$target.log || true
  done
fi

run() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # The decode budget bounds what a hostile corpus file can take: every test runs side by side.
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== Release build and tests"
run build/release -DCMAKE_BUILD_TYPE=Release
echo "== gif2bmp on the bundled sample"
rm -rf build/release/sample-frames
build/release/gif2bmp -q -o build/release/sample-frames examples/sample.gif
test "$(ls build/release/sample-frames | wc -l)" -eq 13
echo "== The installed library: examples/consumer through find_package and through pkg-config"
stage=$(mktemp -d "$PWD/build/consumer.XXXXXX")
cmake --install build/release --prefix "$stage/prefix" >/dev/null
cmake -S examples/consumer -B "$stage/cmake" -DCMAKE_PREFIX_PATH="$stage/prefix" >/dev/null
cmake --build "$stage/cmake" -j"$jobs"
mkdir "$stage/pc"
PKG_CONFIG_PATH="$stage/prefix/lib/pkgconfig" make -s -C examples/consumer OUT="$stage/pc"
"$stage/prefix/bin/gif2bmp" -q -o "$stage/bmp" examples/sample.gif
for bin in "$stage/cmake" "$stage/pc"; do
  grep '96 x 64, 13 frames$' <<<"$("$bin/gif_frames" examples/sample.gif)"
  "$bin/picture_to_gif" "$bin/picture.gif" "$stage/bmp/000002.BMP"
  grep '96 x 64, 1 frame$' <<<"$("$bin/gif_frames" "$bin/picture.gif")"
  mkdir "$bin/rgba"
  test "$("$bin/gif_to_rgba" examples/sample.gif "$bin/rgba" | wc -l)" -eq 13
  test "$(ls "$bin/rgba" | wc -l)" -eq 13
  # The PAM header (67 bytes) and 96 x 64 pixels of 4 bytes.
  test "$(stat -c %s "$bin/rgba/000013.pam")" -eq $((67 + 96 * 64 * 4))
done
echo "== The installed headers: each on its own, no macro, a program's own names left alone"
./scripts/check-installed-headers.sh "$stage/prefix"
rm -rf "$stage"
echo "== ASan + UBSan build and tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build/sanitize -DCMAKE_BUILD_TYPE=Debug -DGIF2BMP_SANITIZE=ON -DGIF2BMP_BUILD_BENCHMARKS=OFF
echo "== TSan build and the thread tests"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DGIF2BMP_TSAN=ON -DGIF2BMP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target test_platform test_graphic test_app
TSAN_OPTIONS=halt_on_error=1 build/tsan/test_platform \
  --gtest_filter='Thread*:Sync*:Event*:Clock*:Message*' --gtest_repeat=3 --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build/tsan/test_graphic \
  --gtest_filter='Painter*:*/Painter*:FrameList*:FrameReaderThreads*:OptimizeImageRun*:OptimizePlayback*:Cases/OptimizeBuilt*' \
  --gtest_repeat=2 --gtest_brief=1
# The command line's writer thread, in the test and in the gif2bmp it starts; bmp2gif's
# reduction in two parts.
TSAN_OPTIONS=halt_on_error=1 build/tsan/test_app \
  --gtest_filter='*WithAWriterThread*:*CannotBeWritten*:*TwoParts*' --gtest_repeat=2 \
  --gtest_brief=1
if [ "$fuzz_status" -ne 0 ]; then
  echo "A fuzz smoke run failed (status $fuzz_status): see build/fuzz/fuzz_*.log and the new" \
    "file in fuzz/regressions/." >&2
  exit 1
fi
echo "All tests passed."
