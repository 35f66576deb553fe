#!/usr/bin/env bash
# Keeps the default spam model current: trains "Qor.bin" in MODEL_DIR with qortrain from the
# training half of the SpamAssassin corpus when it is missing, or when the stamp beside it
# ("Qor.stamp") was made with other training options or from other training text, for
# instance after the feature extractor changed what text it takes from a message. The stamp
# is what `qortrain --stamp` prints for the options and folders (the options as taken and a
# digest of every message's training text); it is written only after a training succeeded.
# Reading every message for the stamp takes a second or two, so it is done only when something
# may have changed: when the options, the programs or the training folder are not those of the
# last check ("Qor.inputs") or a file among them is newer than the stamp (which is dated two
# seconds before that check began, so that a change during a check or a training is never
# missed).
#
#   bash tools/default-model.sh MODEL_DIR
#
# QORTRAIN names the qortrain program (default build/normal/bin/qortrain), QOR_TRAIN_HALF the
# folder that holds the five groups of the training half (default: the one that
# tools/fetch-corpora.sh fetches), QOR_TRAIN_OPTIONS the options of the model (default below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ]; then
  echo "usage: default-model.sh MODEL_DIR" >&2
  exit 2
fi
model=$1
say() { echo "default-model: $*" >&2; }
qortrain=${QORTRAIN:-$root/build/normal/bin/qortrain}
train=${QOR_TRAIN_HALF:-$(bash "$root/tools/fetch-corpora.sh")/spamassassin/train}
# The default model's options, chosen by cross-validation inside the training half with every
# message scored as the engine scores mail. The training text is the clean text followed by the
# Subject and the raw body (--both), and only the weights of n-grams that the clean texts have are
# kept (--scored): it ranks mail better than the clean text alone, with a model of the same size.
# The optimiser's bound and tolerance stay as qortrain has them (other bounds, fewer weights, a
# ham/spam balance, the whole file as text and leaving out the messages that a first model scored
# wrong ranked the same or worse). The threshold is raised
# by 0.15, the smallest raise that kept false positives at 0.4 % of ham or below in every fold
# set, with one message to spare (about 0.35 % of ham and 6.5 % of spam scored wrong, in place of
# 0.6 % and 3.9 % unraised). The update number that QorEngineGetVersion reports for the model
# goes up by one with every change of them.
read -r -a options <<<"${QOR_TRAIN_OPTIONS:---both --scored --shift 0.15 --update 3}"
folders=(--ham "$train/easy-ham-1" "$train/easy-ham-2" "$train/hard-ham-1" --spam "$train/spam-1" "$train/spam-2")

# What the quick look compares: the options as given, the programs and the training folder.
programs=("$qortrain")
library=$(dirname "$qortrain")/../lib/libqorengine.so
[ -f "$library" ] && programs+=("$library")
inputs="options ${options[*]}; programs ${programs[*]}; training half $train $(stat -L -c %d:%i "$train" 2>/dev/null || true)"
unchanged() {
  [ -f "$model/Qor.bin" ] && [ -f "$model/Qor.stamp" ] && [ -f "$model/Qor.inputs" ] &&
    [ "$(cat "$model/Qor.inputs")" = "$inputs" ] &&
    [ -z "$(find -L "${programs[@]}" "$train" -newer "$model/Qor.stamp" -print -quit 2>/dev/null)" ]
}
# Notes the inputs of a check that found the model current, dating the stamp from before the
# check read them.
checked() {
  touch -d "@$((began - 2))" "$model/Qor.stamp"
  printf '%s\n' "$inputs" >"$model/Qor.inputs"
}
if unchanged; then
  say "$model/Qor.bin is current"
  exit 0
fi
began=$(date +%s)
stamp=$("$qortrain" --stamp "${options[@]}" "${folders[@]}")
if [ -f "$model/Qor.bin" ] && [ -f "$model/Qor.stamp" ] && [ "$(cat "$model/Qor.stamp")" = "$stamp" ]; then
  checked
  say "$model/Qor.bin is current"
  exit 0
fi
mkdir -p "$model"
say "training the default spam model into $model (a minute or two)"
# Without a stamp a model left by a failed training is trained again next time.
rm -f "$model/Qor.stamp" "$model/Qor.inputs"
"$qortrain" "${options[@]}" "$model" "${folders[@]}"
printf '%s\n' "$stamp" >"$model/Qor.stamp.part"
mv "$model/Qor.stamp.part" "$model/Qor.stamp"
checked
