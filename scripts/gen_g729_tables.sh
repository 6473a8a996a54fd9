#!/bin/sh
# Writes the G.729 decoder's constant tables from the plain-number files: gen_g729_tables.sh TABLES_DIR
set -e
here=$(dirname "$0")
out="$here/../decoders/speech/g729/tables"
for name in lsf excitation; do
  python3 "$here/table2cpp.py" "$1/$name.txt" "$out/$name.h" --namespace zkaudec::g729
done
# The power, logarithm and inverse square-root tables are the common operators' own (common/basic_op.h).
python3 "$here/table2cpp.py" "$1/math.txt" "$out/math.h" --namespace zkaudec::g729 --type cosine=int16_t \
  --type cosine_slope=int16_t --only cosine --only cosine_slope
