#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. The layers, from the bottom:
# platform, gif/model, gif/color, gif/encode, gif/frames, gif/graphic, app. Tests of a layer
# (tests/<layer>/) follow the same rule; test support headers may include what the tests of
# the lowest layer that uses them may include, so they are checked by their users' rule.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(platform model color encode frames graphic app)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo 99
}
# The layer of an included path such as gif/frames/X.h, platform/core/Y.h or app/Z.h.
layer_of_include() {
  case "$1" in
    platform/*) echo platform ;;
    gif/*) echo "$1" | cut -d/ -f2 ;;
    app/*) echo app ;;
    *) echo "" ;;
  esac
}

status=0
check() {  # file, its layer
  local file=$1 own=$2 own_rank inc inc_layer
  own_rank=$(rank "$own")
  while IFS= read -r inc; do
    inc_layer=$(layer_of_include "$inc")
    [ -z "$inc_layer" ] && continue
    if [ "$(rank "$inc_layer")" -gt "$own_rank" ]; then
      echo "layer violation: $file ($own) includes $inc ($inc_layer)"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
}

for f in $(find platform -name '*.h' -o -name '*.cpp' | sort); do check "$f" platform; done
for layer in model color encode frames graphic; do
  for f in $(find "gif/$layer" -name '*.h' -o -name '*.cpp' | sort); do check "$f" "$layer"; done
done
for layer in platform model color encode frames graphic; do
  [ -d "tests/$layer" ] || continue
  for f in $(find "tests/$layer" -name '*.h' -o -name '*.cpp' | sort); do
    check "$f" "$layer"
    # The test support headers a test includes count as part of the test.
    while IFS= read -r support; do
      [ -f "tests/$support" ] && check "tests/$support" "$layer"
    done < <(sed -n 's/^#include "\(support\/[^"]*\)".*/\1/p' "$f")
  done
done
# platform is the one boundary to the operating system: the tools reach files, processes,
# threads and signals through it, never through a POSIX header (signal handlers included).
while IFS= read -r line; do
  echo "operating system header in app/ (use platform/): $line"
  status=1
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|pthread|sched|signal|spawn|dirent|dlfcn|poll|termios|sys/[^>]*)\.h>|^[[:space:]]*#[[:space:]]*include[[:space:]]*<csignal>' \
  $(find app -name '*.h' -o -name '*.cpp' | sort) || true)
[ $status -eq 0 ] && echo "Layers: no include points upwards; app/ includes no operating system header."
exit $status
