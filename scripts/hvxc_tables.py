#!/usr/bin/env python3
"""Writes decoders/mp4speech/hvxc/noise_window.h: the noise component's analysis window from its table file. The
HVXC decoder's formula tables are computed at compile time in decoders/mp4speech/hvxc/tables.h.

  hvxc_tables.py NOISE_WINDOW.txt OUT.h
"""
import sys

from table_banner import banner


def row(name, values, ctype="int16_t"):
    lines = [f"inline constexpr {ctype} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), 12):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + 12]) + ",")
    lines.append("};")
    return "\n".join(lines)


def read_window(path):
    values = []
    for line in open(path, encoding="utf-8"):
        text = line.split("#", 1)[0].strip()
        if not text or text.startswith("table"):
            continue
        values += [int(word) for word in text.split()]
    if len(values) != 256 or values != values[::-1]:
        sys.exit(f"{path}: expected 256 symmetric values")
    return values


window = read_window(sys.argv[1])
out = [
    *banner("hvxc_tables.py", sys.argv[1]),
    "#pragma once",
    "",
    "#include <cstdint>",
    "",
    "namespace zkaudec::hvxc {",
    "",
    "// The noise component's analysis window (Hamming, unit energy, Q18).",
    row("kNoiseWindow", window),
    "",
    "}  // namespace zkaudec::hvxc",
    "",
]
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(out))
