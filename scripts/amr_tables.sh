#!/bin/sh
# Writes the AMR decoders' table headers from the plain-number tables: scripts/amr_tables.sh TABLES_DIR
set -e
here=$(dirname "$0")
for name in frames lsf gains excitation dispersion; do
  python3 "$here/table2cpp.py" "$1/amrnb/$name.txt" "$here/../decoders/amr/nb/tables_$name.h" --namespace zkaudec::amrnb
done
# The logarithm, power and square-root tables are the common operators' own (common/basic_op.h).
python3 "$here/table2cpp.py" "$1/amrnb/math.txt" "$here/../decoders/amr/nb/tables_math.h" --namespace zkaudec::amrnb \
  --only cosine --only acos_slope --only gamma_055 --only gamma_070 --only gamma_075
for name in frames isf gains filters dispersion; do
  python3 "$here/table2cpp.py" "$1/amrwb/$name.txt" "$here/../decoders/amr/wb/tables_$name.h" --namespace zkaudec::amrwb
done
