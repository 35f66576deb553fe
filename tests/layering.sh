#!/usr/bin/env bash
# Each engine folder is a layer:
#   foundation <- search <- mime <- html <- classify <- sieve <- filter (with include/)
#
#   bash tests/layering.sh [LAYER...]      (default: QOR_ENGINE_LAYERS of CMakeLists.txt)
#
# The build gives every layer an include path of only its own and lower folders;
# this check refuses what the include path cannot see: an include with a ".."
# segment anywhere in its path ("../mime/x.h", "foundation/../mime/x.h"), and
# includes of a higher layer spelled any other way. The Sieve language includes
# nothing but foundation/, search/ and its own folder: a script never sees the
# message model or the filter front end.
#
# Before it reads the engine, the check runs on samples of its own (below): each
# include a layer must not have, alone in a sample layer, must be refused, and
# the includes a layer may have must pass. A check that lets a sample through
# fails, whatever the engine holds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# A layer with a list here includes only the folders on it, lower ones too.
declare -A allowed=([sieve]="foundation search sieve")

# check ENGINE LAYER...: prints one line per include that breaks the layering
# under ENGINE (a folder of layer folders, lowest layer first); true when none.
check() {
  local engine=$1
  shift
  local layers=("$@") status=0 i layer h below line
  for i in "${!layers[@]}"; do
    layer=${layers[$i]}
    if [ ! -d "$engine/$layer" ]; then
      echo "layering: no folder engine/$layer"
      status=1
      continue
    fi
    local higher=("${layers[@]:$((i + 1))}")
    [ "$layer" = filter ] || higher+=(include)
    while IFS= read -r line; do
      echo "layering: $layer includes a path with \"..\": $line"
      status=1
    done < <(grep -rHnE '^\s*#\s*include\s*["<]([^">]*/)?\.\.[/">]' "$engine/$layer" 2>/dev/null || true)
    for h in "${higher[@]}"; do
      while IFS= read -r line; do
        echo "layering: $layer includes $h: $line"
        status=1
      done < <(grep -rHnE "^\s*#\s*include\s*[\"<]$h/" "$engine/$layer" 2>/dev/null || true)
    done
    if [ -n "${allowed[$layer]:-}" ]; then
      for below in "${layers[@]:0:$i}"; do
        case " ${allowed[$layer]} " in *" $below "*) continue ;; esac
        while IFS= read -r line; do
          echo "layering: $layer includes $below: $line"
          status=1
        done < <(grep -rHnE "^\s*#\s*include\s*[\"<]$below/" "$engine/$layer" 2>/dev/null || true)
      done
    fi
  done
  return $status
}

# The samples: LAYER<TAB>include line, refused (no) or let through (ok).
refused=$'search\t#include "../mime/message.h"
search\t#include "foundation/../mime/message.h"
search\t#include <foundation/../mime/message.h>
search\t  #  include "search/./../../engine/mime/message.h"
search\t#include "foundation/.."
search\t#include "mime/message.h"
search\t#include "include/qorengine.h"
mime\t#include "../mime/message.h"
filter\t#include "../include/qorengine.h"
sieve\t#include "mime/message.h"
sieve\t#include "html/htmltotext.h"
sieve\t#include "filter/msgfilter.h"'
passed=$'search\t#include "foundation/tstring.h"
search\t#include "search/seekpattern.h"
search\t#include <vector>
search\t#include "foundation/a..b.h"
search\t#include "foundation/..a/b.h"
mime\t#include "search/seekpattern.h"
filter\t#include "include/qorengine.h"
filter\t#include "sieve/sievescript.h"
sieve\t#include "foundation/tstring.h"
sieve\t#include "sieve/exprtree.h"'
sample_layers=(foundation search mime html classify sieve filter)
samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
sample() {  # sample LAYER LINE: a sample engine whose LAYER holds that one include
  rm -rf "$samples/engine"
  local l
  for l in "${sample_layers[@]}"; do mkdir -p "$samples/engine/$l"; done
  printf '%s\n' "$2" >"$samples/engine/$1/sample.h"
}
while IFS=$'\t' read -r layer line; do
  sample "$layer" "$line"
  if check "$samples/engine" "${sample_layers[@]}" >/dev/null; then
    echo "layering: the check let through a sample it must refuse: engine/$layer: $line" >&2
    exit 2
  fi
done <<<"$refused"
while IFS=$'\t' read -r layer line; do
  sample "$layer" "$line"
  if ! said=$(check "$samples/engine" "${sample_layers[@]}"); then
    echo "layering: the check refused a sample it must let through: engine/$layer: $line" >&2
    echo "$said" >&2
    exit 2
  fi
done <<<"$passed"

layers=("$@")
if [ ${#layers[@]} -eq 0 ]; then
  read -r -a layers < <(sed -n 's/^ *set(QOR_ENGINE_LAYERS \([^)]*\)).*/\1/p' "$root/CMakeLists.txt")
fi
if [ ${#layers[@]} -eq 0 ]; then
  echo "layering: no layers given and none found in $root/CMakeLists.txt" >&2
  exit 2
fi
check "$root/engine" "${layers[@]}"
