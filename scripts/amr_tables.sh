#!/bin/sh
# Writes the AMR decoders' table headers from the plain-number tables: scripts/amr_tables.sh TABLES_DIR
set -e
here=$(dirname "$0")
for name in frames lsf gains excitation dispersion math; do
  python3 "$here/table2cpp.py" "$1/amrnb/$name.txt" "$here/../decoders/amr/nb/tables_$name.h" --namespace zkaudec::amrnb
done
for name in frames isf gains filters dispersion; do
  python3 "$here/table2cpp.py" "$1/amrwb/$name.txt" "$here/../decoders/amr/wb/tables_$name.h" --namespace zkaudec::amrwb
done
