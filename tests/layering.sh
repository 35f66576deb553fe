#!/usr/bin/env bash
# Each engine folder is a layer:
#   foundation <- search <- mime <- html <- classify <- sieve <- filter (with include/)
#
#   bash tests/layering.sh [LAYER...]      (default: QOR_ENGINE_LAYERS of CMakeLists.txt)
#
# The build gives every layer an include path of only its own and lower folders;
# this check refuses what the include path cannot see: an include with a ".."
# segment anywhere in its path ("../mime/x.h", "foundation/../mime/x.h"), an
# absolute one, and includes of a higher layer spelled any other way ("." segments
# are dropped first: "./mime/x.h" is mime/x.h). The Sieve language includes
# nothing but foundation/, search/ and its own folder: a script never sees the
# message model or the filter front end.
#
# Before it reads the engine, the check runs on samples of its own (below): each
# include a layer must not have, alone in a sample layer, must be refused, and
# the includes a layer may have must pass, and layer folders that hold no source
# file are refused. A check that lets a sample through fails, whatever the engine
# holds. Every refusal prints its reason.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# A layer with a list here includes only the folders on it, lower ones too.
declare -A allowed=([sieve]="foundation search sieve")

# check ENGINE LAYER...: prints one line per include that breaks the layering
# under ENGINE (a folder of layer folders, lowest layer first); true when none.
# One pass of grep and awk: the check runs in a test on a loaded machine.
check() {
  local engine=$1
  shift
  local layer status=0
  for layer in "$@"; do
    if [ ! -d "$engine/$layer" ]; then
      echo "layering: no folder engine/$layer"
      status=1
    elif ! compgen -G "$engine/$layer/*.[ch]" >/dev/null && ! compgen -G "$engine/$layer/*.[ch]pp" >/dev/null; then
      # A layer with nothing to read proves nothing: the wrong folder, or a checkout cut short.
      echo "layering: engine/$layer holds no source file"
      status=1
    fi
  done
  local only=""
  for layer in "${!allowed[@]}"; do only+="$layer=${allowed[$layer]};"; done
  # grep's status 1 is no include at all, which breaks nothing; 2 a file it could not read.
  local includes found=0
  includes=$(grep -rHnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$engine") || found=$?
  if [ $found -gt 1 ]; then
    echo "layering: cannot read every file under $engine"
    return 1
  fi
  printf '%s\n' "$includes" |
    awk -v engine="$engine/" -v layers="$*" -v only="$only" '
      BEGIN {
        n = split(layers, name, " ")
        for (i = 1; i <= n; ++i) rank[name[i]] = i
        k = split(only, lists, ";")
        for (i = 1; i <= k; ++i) {
          if (lists[i] == "") continue
          split(lists[i], pair, "=")
          m = split(pair[2], below, " ")
          for (j = 1; j <= m; ++j) allows[pair[1], below[j]] = 1
          listed[pair[1]] = 1
        }
        status = 0
      }
      {
        rest = substr($0, length(engine) + 1)
        layer = substr(rest, 1, index(rest, "/") - 1)
        if (!(layer in rank)) next
        text = substr(rest, index(rest, ":") + 1)
        text = substr(text, index(text, ":") + 1)
        match(text, /["<][^">]*/)
        target = substr(text, RSTART + 1, RLENGTH - 1)
        if (target ~ /(^|\/)\.\.(\/|$)/) {
          print "layering: " layer " includes a path with \"..\": " $0
          status = 1
          next
        }
        if (target ~ /^\//) {
          print "layering: " layer " includes an absolute path: " $0
          status = 1
          next
        }
        # "./mime/x.h" and "mime/./x.h" name mime/x.h: "." segments (and empty
        # ones) are dropped before the first folder is taken.
        k = split(target, part, "/")
        target = ""
        for (i = 1; i <= k; ++i)
          if (part[i] != "." && part[i] != "") target = target == "" ? part[i] : target "/" part[i]
        first = index(target, "/") ? substr(target, 1, index(target, "/") - 1) : ""
        if ((first in rank && rank[first] > rank[layer]) || (first == "include" && layer != "filter") ||
            (layer in listed && first in rank && rank[first] < rank[layer] && !((layer, first) in allows))) {
          print "layering: " layer " includes " first ": " $0
          status = 1
        }
      }
      END { exit status }' || status=1
  return $status
}

# The samples: LAYER<TAB>include line, refused or let through.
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
sieve\t#include "filter/msgfilter.h"
sieve\t#include "./mime/mimeresults.h"
sieve\t#include ".//./mime/mimeresults.h"
search\t#include "/usr/src/telsor/engine/mime/message.h"
foundation\t#include </engine/search/seekpattern.h>'
passed=$'foundation\t#include "foundation/tstring.h"
html\t#include "mime/message.h"
classify\t#include "html/htmltotext.h"
search\t#include "foundation/tstring.h"
search\t#include "./search/seekpattern.h"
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
mkdir "$samples/engine" "${sample_layers[@]/#/$samples/engine/}"
# Each sample alone in a file of its own: refused_N.h and passed_N.h.
for kind in refused passed; do
  n=0
  while IFS=$'\t' read -r layer line; do
    n=$((n + 1))
    printf '%s\n' "$line" >"$samples/engine/$layer/${kind}_$n.h"
  done <<<"${!kind}"
done
said=$(check "$samples/engine" "${sample_layers[@]}" || true)
sample_failed=0
n=0
while IFS=$'\t' read -r layer line; do
  n=$((n + 1))
  if [[ $said != *"/engine/$layer/refused_$n.h:1:"* ]]; then
    echo "layering: the check let through a sample it must refuse: engine/$layer: $line" >&2
    sample_failed=1
  fi
done <<<"$refused"
n=0
while IFS=$'\t' read -r layer line; do
  n=$((n + 1))
  if [[ $said == *"/engine/$layer/passed_$n.h:"* ]]; then
    echo "layering: the check refused a sample it must let through: engine/$layer: $line" >&2
    sample_failed=1
  fi
done <<<"$passed"
# Layer folders with nothing in them are refused, and say so.
mkdir "$samples/empty" "${sample_layers[@]/#/$samples/empty/}"
if said=$(check "$samples/empty" "${sample_layers[@]}") || [[ $said != *"holds no source file"* ]]; then
  echo "layering: the check let empty layer folders through, or gave no reason: $said" >&2
  sample_failed=1
fi
[ $sample_failed -eq 0 ] || exit 2

layers=("$@")
if [ ${#layers[@]} -eq 0 ]; then
  read -r -a layers < <(sed -n 's/^ *set(QOR_ENGINE_LAYERS \([^)]*\)).*/\1/p' "$root/CMakeLists.txt")
fi
if [ ${#layers[@]} -eq 0 ]; then
  echo "layering: no layers given and none found in $root/CMakeLists.txt" >&2
  exit 2
fi
check "$root/engine" "${layers[@]}"
