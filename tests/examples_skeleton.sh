#!/usr/bin/env bash
# Every example program in the folder given follows one skeleton: the comments "// start-up",
# "// update", "// draw" and "// end", each once and in that order (common.cpp, which is no
# program, aside). Prints each file that does not, with the labels it has.
# usage: examples_skeleton.sh EXAMPLES_DIR
set -euo pipefail
status=0
for f in "$1"/*.c "$1"/*.cpp; do
  [ "$(basename "$f")" = common.cpp ] && continue
  labels=$(grep -o -E '^ *// (start-up|update|draw|end)\b' "$f" | sed 's|^ *// ||' | tr '\n' ' ')
  if [ "$labels" != "start-up update draw end " ]; then
    echo "$f: labels '${labels% }', not 'start-up update draw end'"
    status=1
  fi
done
exit $status
