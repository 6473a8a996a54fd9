#!/usr/bin/env python3
"""Turns constant tables written as plain numbers into a C++ header.

A table file holds '#' comment lines and blocks that start with 'table NAME ROWS COLUMNS', followed by
ROWS x COLUMNS numbers (decimal, hexadecimal or decimal fractions). Lines of other text are passed over.

  table2cpp.py SOURCE.txt OUT.h --namespace zkaudec::mpa [--prefix G726Dec] [--type NAME=int16_t ...]
               [--only NAME ...]

Each table becomes `inline constexpr TYPE kName[ROWS][COLUMNS]` (one dimension when ROWS is 1), named in
CamelCase after NAME; TYPE is the smallest of int8_t to int64_t (or uint8_t to uint32_t) that holds every
value, or double for fractions, unless --type names one. A family whose code lives in the library's own
namespace names its constants with its prefix: --prefix puts it after the k (kG726DecName).
"""
import argparse
import os
import re
import sys

from table_banner import banner


def parse(path):
    tables, current = [], None
    for line in open(path, encoding="utf-8"):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        words = text.split()
        if words[0] == "table" and len(words) == 4:
            current = {"name": words[1], "rows": int(words[2]), "columns": int(words[3]), "values": []}
            tables.append(current)
            continue
        if current is None or len(current["values"]) >= current["rows"] * current["columns"]:
            continue
        try:
            current["values"] += [parse_number(word) for word in words]
        except ValueError:
            continue
    for table in tables:
        if len(table["values"]) != table["rows"] * table["columns"]:
            sys.exit(f"{path}: table {table['name']} has {len(table['values'])} values, "
                     f"not {table['rows']} x {table['columns']}")
    return tables


def parse_number(word):
    if re.fullmatch(r"-?0[xX][0-9a-fA-F]+", word):
        return int(word, 16)
    if re.fullmatch(r"-?\d+", word):
        return int(word)
    return float(word)


def camel(name, prefix=""):
    return "k" + prefix + "".join(part[:1].upper() + part[1:] for part in re.split(r"[^0-9A-Za-z]+", name) if part)


def smallest_type(values):
    if any(isinstance(v, float) for v in values):
        return "double"
    low, high = min(values), max(values)
    for bits in (8, 16, 32, 64):
        if low >= -(1 << (bits - 1)) and high < (1 << (bits - 1)):
            return f"int{bits}_t"
        if low >= 0 and high < (1 << bits) and bits <= 32:
            return f"uint{bits}_t"
    sys.exit("value out of range")


def render(value, kind):
    if kind == "double":
        return repr(float(value))
    if kind == "int64_t":
        return f"INT64_C({value})"
    if value == -(1 << 31) and kind == "int32_t":
        return "INT32_MIN"
    return str(value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--prefix", default="")
    parser.add_argument("--type", action="append", default=[])
    parser.add_argument("--only", action="append", default=[])
    args = parser.parse_args()
    types = dict(item.split("=", 1) for item in args.type)
    tables = [t for t in parse(args.source) if not args.only or t["name"] in args.only]
    lines = banner("table2cpp.py", args.source) + [
        "#pragma once", "", "#include <cstdint>", "", f"namespace {args.namespace} {{", ""]
    for table in tables:
        kind = types.get(table["name"], smallest_type(table["values"]))
        values = [render(v, kind) for v in table["values"]]
        rows, columns = table["rows"], table["columns"]
        shape = f"[{columns}]" if rows == 1 else f"[{rows}][{columns}]"
        lines.append(f"inline constexpr {kind} {camel(table['name'], args.prefix)}{shape} = {{")
        for r in range(rows):
            row = values[r * columns:(r + 1) * columns]
            chunks = [", ".join(row[i:i + 16]) for i in range(0, len(row), 16)]
            body = ",\n    ".join(chunks)
            lines.append(f"    {body}," if rows == 1 else f"    {{{body}}},")
        lines += ["};", ""]
    lines.append(f"}}  // namespace {args.namespace}")
    with open(args.output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
