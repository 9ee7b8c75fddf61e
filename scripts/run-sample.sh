#!/usr/bin/env bash
# Installs what gif2bmp needs (Debian 12 packages; nothing when already present), builds it, and
# extracts the frames of the bundled sample animation into ./sample-frames.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-packages.sh g++ cmake make libcli11-dev qt6-base-dev fonts-dejavu-core libpng-dev \
  libjpeg62-turbo-dev zlib1g-dev

cmake -S . -B build/sample -DCMAKE_BUILD_TYPE=Release -DGIF2BMP_BUILD_TESTS=OFF \
  -DGIF2BMP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/sample -j"$(nproc)" --target gif2bmp
build/sample/gif2bmp -o sample-frames examples/sample.gif
echo "Frames written to $(pwd)/sample-frames; open the window with: build/sample/gif2bmp"
