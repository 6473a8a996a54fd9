#!/usr/bin/env bash
# check-dll.sh DLL: the Windows library exports exactly the two entry points, and its entry point turns the
# per-thread attach and detach calls off (DllMain calls DisableThreadLibraryCalls, imported from KERNEL32).
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
headers=$("$objdump" -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[[ $exports == "GetDllInterface GetZKDllVersion " ]] || { echo "exports: $exports"; exit 1; }
grep -q 'DisableThreadLibraryCalls' <<<"$headers" || { echo "DisableThreadLibraryCalls is not imported"; exit 1; }
# The entry point is the C runtime's; it calls DllMain, which must call the import through its slot.
nm=${NM:-i686-w64-mingw32-nm}
slot=$("$nm" "$dll" | awk '$3 == "__imp__DisableThreadLibraryCalls@4" { print $1 }')
[[ -n $slot ]] || { echo "no import slot for DisableThreadLibraryCalls"; exit 1; }
dllmain=$("$objdump" -d "$dll" | awk '/<_DllMain@12>:/ { on = 1; next } on && /^$/ { on = 0 } on')
grep -q "call \+\*0x$slot" <<<"$dllmain" || { echo "DllMain does not call DisableThreadLibraryCalls"; exit 1; }
echo "$dll: exports $exports; DllMain turns thread notifications off"
