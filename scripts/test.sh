#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12 packages; nothing when already present),
# then builds and runs every test twice: a Release build, and an ASan + UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-packages.sh g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libgif-dev \
  qt6-base-dev fonts-dejavu-core libcli11-dev xvfb clang-format

echo "== Formatting and layering"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror
./scripts/check-layers.sh

jobs=$(nproc)

run() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" -E Corpus
  # The corpus tests load hostile files whose frames take gigabytes each: one at a time.
  ctest --test-dir "$dir" --output-on-failure -j1 -R Corpus
}

echo "== Release build and tests"
run build/release -DCMAKE_BUILD_TYPE=Release
echo "== gif2bmp on the bundled sample"
rm -rf build/release/sample-frames
build/release/gif2bmp -q -o build/release/sample-frames examples/sample.gif
test "$(ls build/release/sample-frames | wc -l)" -eq 13
echo "== ASan + UBSan build and tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build/sanitize -DCMAKE_BUILD_TYPE=Debug -DGIF2BMP_SANITIZE=ON -DGIF2BMP_BUILD_BENCHMARKS=OFF
echo "== TSan build and the thread tests"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DGIF2BMP_TSAN=ON -DGIF2BMP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target test_platform test_graphic
TSAN_OPTIONS=halt_on_error=1 build/tsan/test_platform \
  --gtest_filter='Thread*:Sync*:Event*:Clock*:Message*' --gtest_repeat=3 --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build/tsan/test_graphic \
  --gtest_filter='Painter*:*/Painter*' --gtest_repeat=2 --gtest_brief=1
echo "All tests passed."
