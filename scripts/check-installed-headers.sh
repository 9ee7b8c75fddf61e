#!/usr/bin/env bash
# Checks the headers of an installed tree (PREFIX as given to cmake --install): each compiles on
# its own, none defines a macro, and a program with its own global Exception, Sleep, HDC, TBitmap
# and TColor includes all of them and links against the installed libraries through pkg-config.
#
# Usage: scripts/check-installed-headers.sh PREFIX
set -euo pipefail
prefix=$(realpath "$1")
include=$prefix/include/gif2bmp
cxx=${CXX:-g++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t headers < <(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort)
[ ${#headers[@]} -gt 0 ] || { echo "no headers under $include" >&2; exit 1; }

if grep -n '^[[:space:]]*#[[:space:]]*define' "${headers[@]/#/$include/}"; then
  echo "installed headers define macros (above)" >&2
  exit 1
fi

# Each header on its own.
printf '%s\n' "${headers[@]}" |
  xargs -P"$(nproc)" -I{} sh -c \
    'echo "#include \"{}\"" | '"$cxx"' -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"'"$include"'" -x c++ - ||
     { echo "header does not compile on its own: {}" >&2; exit 255; }'

# All of them beside a program's own names at global scope.
{
  cat <<'CPP'
struct Exception {
  int Code = 0;
};
void Sleep(unsigned) {}
typedef void* HDC;
struct TBitmap {
  int Width = 0;
};
using TColor = unsigned;
CPP
  printf '#include "%s"\n' "${headers[@]}"
  cat <<'CPP'
int main() {
  Exception own{1};
  Sleep(0);
  HDC dc = nullptr;
  TBitmap bitmap;
  TColor colour = 0;
  gif2bmp::TGIFImage image;
  gif2bmp::TBitmap theirs;
  return own.Code + bitmap.Width + static_cast<int>(colour) + (dc != nullptr) + image.FrameCount() +
         theirs.Width() - 1;
}
CPP
} >"$work/all.cpp"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" $cxx -std=c++20 -Wall -Wextra -Werror "$work/all.cpp" \
  -o "$work/all" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs gif2bmp)
"$work/all"
echo "Installed headers: ${#headers[@]} compile on their own, define no macro, and leave a program's own names alone."
