#!/usr/bin/env bash
# Each engine folder is a layer:
#   foundation <- search <- mime <- html <- classify <- sieve <- filter (with include/)
#
#   bash tests/layering.sh [LAYER...]      (default: QOR_ENGINE_LAYERS of CMakeLists.txt)
#
# The build gives every layer an include path of only its own and lower folders;
# this check refuses what the include path cannot see: "../" includes and
# includes of a higher layer spelled any other way. The Sieve language includes
# nothing but foundation/, search/ and its own folder: a script never sees the
# message model or the filter front end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
engine="$root/engine"
layers=("$@")
if [ ${#layers[@]} -eq 0 ]; then
  read -r -a layers < <(sed -n 's/^ *set(QOR_ENGINE_LAYERS \([^)]*\)).*/\1/p' "$root/CMakeLists.txt")
fi
if [ ${#layers[@]} -eq 0 ]; then
  echo "layering: no layers given and none found in $root/CMakeLists.txt" >&2
  exit 2
fi
# A layer with a list here includes only the folders on it, lower ones too.
declare -A allowed=([sieve]="foundation search sieve")
status=0
for i in "${!layers[@]}"; do
  layer=${layers[$i]}
  if [ ! -d "$engine/$layer" ]; then
    echo "layering: no folder engine/$layer"
    status=1
    continue
  fi
  higher=("${layers[@]:$((i + 1))}")
  [ "$layer" = filter ] || higher+=(include)
  while IFS= read -r line; do
    echo "layering: $line"
    status=1
  done < <(grep -HnE '^\s*#\s*include\s*"\.\./' "$engine/$layer"/* 2>/dev/null || true)
  for h in "${higher[@]}"; do
    while IFS= read -r line; do
      echo "layering: $layer includes $h: $line"
      status=1
    done < <(grep -HnE "^\s*#\s*include\s*[\"<]$h/" "$engine/$layer"/* 2>/dev/null || true)
  done
  if [ -n "${allowed[$layer]:-}" ]; then
    for below in "${layers[@]:0:$i}"; do
      case " ${allowed[$layer]} " in *" $below "*) continue ;; esac
      while IFS= read -r line; do
        echo "layering: $layer includes $below: $line"
        status=1
      done < <(grep -HnE "^\s*#\s*include\s*[\"<]$below/" "$engine/$layer"/* 2>/dev/null || true)
    done
  fi
done
exit $status
