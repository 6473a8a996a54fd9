#!/usr/bin/env python3
"""Writes decoders/aac/ps/tables.h from the parametric-stereo table file.

  ps_tables.py SOURCE/ps.txt OUT.h
"""
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from table2cpp import parse  # noqa: E402
from table_banner import banner  # noqa: E402


def camel(name):
    return "k" + "".join(w.capitalize() for w in name.split("_"))


def main():
    source, out = sys.argv[1], sys.argv[2]
    tables = {t["name"]: t for t in parse(source)}
    lines = banner("ps_tables.py", source) + [
             "#pragma once", "", "#include <array>", "#include <cstdint>", "", '#include "common/huffman.h"', "",
             "namespace zkaudec::aac::ps {", ""]
    for name in ("iid_df", "iid_dt", "icc_df", "icc_dt", "iid_fine_df", "iid_fine_dt"):
        t = tables[name]
        v = t["values"]
        rows = [v[i:i + 3] for i in range(0, len(v), 3)]
        codes = ", ".join("{%d, 0x%X}" % (int(r[1]), int(r[2])) for r in rows)
        lines.append("// Index i codes the difference i %d." % int(rows[0][0]))
        lines.append("inline constexpr std::array<HuffmanCode, %d> %s = {{%s}};" % (len(rows), camel(name), codes))
    for name in ("iid_coarse", "iid_fine"):
        v = tables[name]["values"]
        gains = ", ".join(str(int(v[i + 2])) for i in range(0, len(v), 3))
        lines.append("// sqrt(2) / sqrt(1 + 10^(x/10)) in Q14, from the lowest level difference up.")
        lines.append("inline constexpr int16_t %s[%d] = {%s};" % (camel(name), len(v) // 3, gains))
    v = tables["hybrid_8"]["values"]
    lines.append("// The 13-tap prototype of the 8-band hybrid filter, Q15.")
    lines.append("inline constexpr int16_t kHybrid8[13] = {%s};" % ", ".join(str(int(x)) for x in v))
    lines += ["", "}  // namespace zkaudec::aac::ps", ""]
    open(out, "w").write("\n".join(lines))


main()
