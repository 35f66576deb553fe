#!/usr/bin/env bash
# Fresh machine: installs the packages, builds, and runs the main job: the host program
# loads the engine library and spam-tests the sample messages. The default spam model is
# trained from the training half of the SpamAssassin corpus by tools/default-model.sh when
# none is present or the one there was trained with other options or from other text (it is
# kept in $QOR_MODEL, by default ~/.cache/telsor-model/Qor.bin, with its stamp Qor.stamp), and
# the data directory gets an empty script catalogue when it has none. Arguments go to qorhost
# (message files, mailboxes, folders or - for standard input, in place of samples/), relative
# paths taken from the folder the script is run in. Progress goes to standard error, so
# standard output holds qorhost's result lines alone. When nothing changed the steps before
# qorhost take a fraction of a second: the packages are looked up once, the build tool decides
# what to build, and the model's stamp is read again only when its inputs changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
step() { echo "run-main: $*" >&2; }
step "checking packages"
bash "$root/tools/install-deps.sh" >&2
step "building the engine library, qorhost and qortrain (build/normal)"
(cd "$root" && bash tools/build.sh --main normal) >&2
model=${QOR_MODEL:-$HOME/.cache/telsor-model}
case $model in /*) ;; *) model=$PWD/$model ;; esac
step "checking the default spam model in $model"
bash "$root/tools/default-model.sh" "$model" >&2
if [ ! -f "$model/SieveCatalog.xml" ]; then
  printf '<?xml version="1.0"?>\n<SieveScripts USN="0">\n</SieveScripts>\n' >"$model/SieveCatalog.xml"
fi
step "spam-testing with build/normal/bin/qorhost"
if [ $# -eq 0 ]; then
  cd "$root"
  set -- samples
fi
QOR_MODEL=$model exec "$root/build/normal/bin/qorhost" --data "$model" "$@"
