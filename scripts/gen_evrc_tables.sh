#!/bin/sh
# Writes the EVRC decoder's constant tables from the plain-number files: gen_evrc_tables.sh TABLES_DIR
set -e
here=$(dirname "$0")
out="$here/../decoders/speech/evrc/tables"
python3 "$here/table2cpp.py" "$1/interpolation.txt" "$out/interpolation.h" --namespace zkaudec::evrc \
  --type interpolation=int16_t
