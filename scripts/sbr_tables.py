#!/usr/bin/env python3
"""Writes the SBR decoder's constant tables as a C++ header: the QMF window and the Huffman codes from the
plain-number tables. The tables defined by a formula are computed at compile time in
decoders/aac/sbr/formula_tables.h, which the header includes.

Usage: sbr_tables.py TABLE_FOLDER REPOSITORY
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from table2cpp import parse  # noqa: E402
from table_banner import banner  # noqa: E402


def rows(values, per_row=16):
    return [", ".join(str(v) for v in values[i:i + per_row]) for i in range(0, len(values), per_row)]


def main():
    folder, repository = Path(sys.argv[1]), Path(sys.argv[2])
    window = next(t for t in parse(str(folder / "sbr_qmf.txt")) if t["name"] == "qmf_window")["values"]
    assert len(window) == 640 and window[64] == 86 and window[320] == 27975
    assert all(window[n] == window[640 - n] for n in range(1, 640) if n not in (128, 256, 384, 512))
    out = banner("sbr_tables.py", folder / "sbr_qmf.txt", folder / "sbr_huffman.txt",
                 note="The tables defined by a formula are computed in formula_tables.h.") + [
           "#pragma once", "", "#include <array>", "#include <cstdint>", "", "#include \"common/huffman.h\"",
           "#include \"decoders/aac/sbr/formula_tables.h\"", "", "namespace zkaudec::aac::sbr {", "",
           "// The 640 coefficients of the QMF window, Q15, natural order.",
           "inline constexpr int16_t kQmfWindow[640] = {"]
    out += [f"    {line}," for line in rows(window)]
    out += ["};", ""]
    for table in parse(str(folder / "sbr_huffman.txt")):
        values = table["values"]
        entries = [values[i:i + 3] for i in range(0, len(values), 3)]
        first = entries[0][0]
        assert all(e[0] == first + i for i, e in enumerate(entries)), table["name"]
        assert abs(sum(2.0 ** -e[1] for e in entries) - 1) < 1e-12, table["name"]
        name = "".join(p[:1].upper() + p[1:] for p in table["name"].replace("huffman_", "").split("_"))
        out.append(f"// {table['name']}: the code of difference {first} + i at index i.")
        out.append(f"inline constexpr std::array<HuffmanCode, {len(entries)}> k{name} = {{{{")
        codes = [f"{{{e[1]}, 0x{e[2]:X}}}" for e in entries]
        out += [f"    {', '.join(codes[i:i + 6])}," for i in range(0, len(codes), 6)]
        out += ["}};", f"inline constexpr int k{name}First = {first};", ""]
    out += ["}  // namespace zkaudec::aac::sbr", ""]
    (repository / "decoders/aac/sbr/tables.h").write_text("\n".join(out))


if __name__ == "__main__":
    main()
