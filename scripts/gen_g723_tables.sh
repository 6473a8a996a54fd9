#!/bin/sh
# Writes the G.723.1 decoder's constant tables from the plain-number files: gen_g723_tables.sh TABLES_DIR
set -e
here=$(dirname "$0")
out="$here/../decoders/speech/g723/tables"
for name in lsp adaptive_gains math; do
  python3 "$here/table2cpp.py" "$1/$name.txt" "$out/$name.h" --namespace zkaudec::g723 --type cosine=int16_t
done
