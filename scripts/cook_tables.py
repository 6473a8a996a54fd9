#!/usr/bin/env python3
"""Turns cook's code tables (envelope, coupling and coefficient codes, as plain rows) into a C++ header.

  cook_tables.py TABLES_DIR OUT.h

Each table becomes a (length, code) list for MakeHuffmanLookup and a list of the symbols in the same order:
envelope and coupling codes give their value; a coefficient code gives its vector's magnitudes packed into the low
12 bits (categories 0 to 2 two 4-bit fields, 3 and 4 four 3-bit fields, 5 and 6 five 2-bit fields, the first
magnitude lowest) and the count of its non-zero magnitudes in the top 4 bits. Each code list must be complete
(Kraft sum 1), and each magnitude within its category's dequantisation entries.
"""
import os
import sys
from fractions import Fraction

from table_banner import banner

FIELD_BITS = [4, 4, 4, 3, 3, 2, 2]
MAGNITUDES = [14, 10, 7, 5, 4, 3, 2]  # dequantisation entries of each category


def parse(path):
    tables, current = {}, None
    for line in open(path, encoding="utf-8"):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        words = text.split()
        if words[0] == "table":
            current = tables.setdefault(words[1], {"rows": int(words[2]), "columns": int(words[3]), "data": []})
            continue
        current["data"].append([int(w, 0) for w in words])
    for name, table in tables.items():
        if len(table["data"]) != table["rows"] or any(len(r) != table["columns"] for r in table["data"]):
            sys.exit(f"{path}: table {name} is not {table['rows']} x {table['columns']}")
        if sum(Fraction(1, 2 ** r[-2]) for r in table["data"]) != 1:
            sys.exit(f"{path}: table {name} is not a complete code")
    return tables


def camel(name):
    return "k" + "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def main():
    source, output = sys.argv[1], sys.argv[2]
    files = ("envelope.txt", "coupling.txt", "coefficients.txt")
    lines = banner("cook_tables.py", *(os.path.join(source, f) for f in files)) + ["#pragma once", "",
             '#include "common/huffman.h"', "", "#include <array>", "#include <cstdint>", "",
             "namespace zkaudec::cook {", ""]
    for file in ("envelope.txt", "coupling.txt", "coefficients.txt"):
        for name, table in parse(os.path.join(source, file)).items():
            symbols = []
            for row in table["data"]:
                values = row[:-2]
                if name.startswith("category_"):
                    category = int(name.split("_")[1])
                    if len(values) != 20 // [10, 10, 10, 5, 5, 4, 4][category]:
                        sys.exit(f"{name}: a vector of {len(values)} magnitudes")
                    if max(values) >= MAGNITUDES[category]:
                        sys.exit(f"{name}: magnitude {max(values)} has no dequantisation entry")
                    packed = sum(v << (FIELD_BITS[category] * i) for i, v in enumerate(values))
                    symbols.append(packed | sum(1 for v in values if v) << 12)
                else:
                    symbols.append(values[0])
            codes = ", ".join(f"{{{row[-2]}, 0x{row[-1]:X}}}" for row in table["data"])
            lines.append(f"inline constexpr std::array<HuffmanCode, {len(symbols)}> {camel(name)}Codes = {{{{{codes}}}}};")
            lines.append(f"inline constexpr uint16_t {camel(name)}Symbols[{len(symbols)}] = "
                         f"{{{', '.join(str(s) for s in symbols)}}};")
            lines.append("")
    lines.append("}  // namespace zkaudec::cook")
    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
