#!/usr/bin/env bash
# check-globals.sh LIBRARY: the shared library holds no writable global of its own (nothing in .data or .bss but
# the toolchain's start-up words) and does no work when it is loaded (.init_array holds only the toolchain's
# frame_dummy entry).
set -euo pipefail
library=$1
writable=$(objdump -t "$library" | awk '$4 == ".data" || $4 == ".bss" { print $NF }' |
  grep -v -x -E '__dso_handle|completed\.0|__TMC_END__|\.data|\.bss' || true)
[[ -z $writable ]] || { echo "writable globals:"; c++filt <<<"$writable"; exit 1; }
size=$(objdump -h "$library" | awk '$2 == ".init_array" { print $3 }')
entries=$((16#${size:-0}))
pointer=$(objdump -f "$library" | grep -q 'elf64' && echo 8 || echo 4)
((${entries:-0} <= pointer)) || { echo ".init_array holds $((entries / pointer)) entries: a constructor runs at load"; exit 1; }
echo "$library: no writable global, nothing run at load"
