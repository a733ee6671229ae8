#!/usr/bin/env bash
# The modules call one way only: window/ above present/ and fx/, those above base/, and audio/ on
# its own. Reads the toolkit's object files (given as arguments) with nm: for each module, the
# routines it leaves undefined that a module it may not call defines. Prints each such call; status 1
# when there is one.
set -euo pipefail
declare -A objects
for o in "$@"; do
  module=$(basename "$(dirname "$o")")
  objects[$module]+="$o "
done
# What each module may call of the others.
declare -A may=([base]="" [present]="base" [fx]="base" [window]="base present fx" [audio]="base")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for m in "${!objects[@]}"; do
  # shellcheck disable=SC2086
  nm --defined-only ${objects[$m]} | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort -u > "$scratch/$m.defined"
  # shellcheck disable=SC2086
  nm -u ${objects[$m]} | awk '{print $2}' | sort -u > "$scratch/$m.used"
done
status=0
for m in "${!objects[@]}"; do
  for other in "${!objects[@]}"; do
    [ "$m" = "$other" ] && continue
    case " ${may[$m]:-} " in *" $other "*) continue ;; esac
    calls=$(comm -12 "$scratch/$m.used" "$scratch/$other.defined" | tr '\n' ' ')
    if [ -n "$calls" ]; then
      echo "module_calls: $m/ calls $other/: $calls"
      status=1
    fi
  done
done
[ ${#objects[@]} -ge 5 ] || { echo "module_calls: only ${#objects[@]} modules among the objects given"; exit 1; }
exit $status
