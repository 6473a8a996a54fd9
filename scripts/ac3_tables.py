#!/usr/bin/env python3
"""Turns the AC-3 and E-AC-3 constant tables (plain-number text files) into a C++ header.

usage: ac3_tables.py TABLE_DIR > decoders/ac3/tables/ac3_tables.h
"""
import os
import sys
from pathlib import Path

from table_banner import banner

FILES = ["bit_allocation.txt", "frame_sizes.txt", "eac3_aht.txt", "eac3_exponent_strategies.txt",
         "eac3_spx_attenuation.txt", "window.txt"]

# name in the text -> (C++ name, element type, expected shape)
WANTED = {
    "band_start": ("kBandStart", "uint8_t", (1, 51)),
    "masktab": ("kMaskTab", "uint8_t", (11, 23)),
    "latab": ("kLaTab", "uint8_t", (16, 16)),
    "hth": ("kHth", "int16_t", (3, 50)),
    "baptab": ("kBapTab", "uint8_t", (4, 16)),
    "bit_rate": ("kBitRate", "uint32_t", (1, 19)),
    "frame_words": ("kFrameWords", "uint16_t", (3, 38)),
    "hebaptab": ("kHebapTab", "uint8_t", (4, 16)),
    "gaq_remap": ("kGaqRemap", "int16_t", (1, 12)),
    "gaq_escape_multiplier": ("kGaqEscapeMultiplier", "int16_t", (9, 2)),
    "gaq_negative_offset": ("kGaqNegativeOffset", "int16_t", (9, 2)),
    "frame_exponent_strategy": ("kFrameExponentStrategy", "uint8_t", (32, 6)),
    "spx_attenuation": ("kSpxAttenuation", "int16_t", (32, 3)),
    "window": ("kWindow", "int16_t", (16, 16)),
}


def read_tables(folder):
    tables = {}
    for name in FILES:
        current = None
        with open(os.path.join(folder, name)) as text:
            for line in text:
                line = line.split("#")[0].strip()
                if not line:
                    continue
                words = line.split()
                if words[0] == "table":
                    current = words[1]
                    tables[current] = ((int(words[2]), int(words[3])), [])
                    continue
                tables[current][1].append([int(w) for w in words])
    return tables


def main():
    tables = read_tables(sys.argv[1])
    out = banner("ac3_tables.py", *sorted(Path(sys.argv[1]).glob("*.txt"))) + [
           "#pragma once", "", "#include <array>", "#include <cstdint>", "", "namespace zkaudec::ac3 {", ""]
    for key, (cname, ctype, shape) in WANTED.items():
        (rows, cols), data = tables[key]
        assert (rows, cols) == shape, key
        assert len(data) == rows and all(len(r) == cols for r in data), key
        if key == "hth" or key in ("gaq_escape_multiplier", "gaq_negative_offset", "frame_exponent_strategy",
                                   "spx_attenuation", "frame_words"):
            inner = f"std::array<{ctype}, {cols}>"
            out.append(f"inline constexpr std::array<{inner}, {rows}> {cname} = {{{{")
            for r in data:
                out.append("    {{" + ", ".join(str(v) for v in r) + "}},")
            out.append("}};")
        else:
            flat = [v for r in data for v in r]
            out.append(f"inline constexpr std::array<{ctype}, {len(flat)}> {cname} = {{")
            for i in range(0, len(flat), 16):
                out.append("    " + ", ".join(str(v) for v in flat[i:i + 16]) + ",")
            out.append("};")
        out.append("")
    out.append("}  // namespace zkaudec::ac3")
    print("\n".join(out))


main()
