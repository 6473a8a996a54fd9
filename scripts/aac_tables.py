#!/usr/bin/env python3
"""Writes decoders/aac/tables/codes.h, the AAC decoder's tables of plain numbers (Huffman codes, band offsets, the
reversible scale-factor codes), from the AAC tables folder. The tables defined by a formula are computed at compile
time in decoders/aac/tables/formulas.h and tool_formulas.h.

Usage: aac_tables.py TABLE_FOLDER REPOSITORY
"""
import subprocess
import sys
from pathlib import Path

from table_banner import banner


def read_tables(path):
    tables, name, rows = {}, None, None
    for line in Path(path).read_text().splitlines():
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        if line.startswith('table '):
            _, name, count, width = line.split()
            rows = tables[name] = []
            tables[name + '.shape'] = (int(count), int(width))
            continue
        rows.append([int(word, 0) for word in line.split()])
    for key in [k for k in tables if not k.endswith('.shape')]:
        count, width = tables[key + '.shape']
        if count == 1:  # one row of values
            assert len(tables[key]) == 1 and len(tables[key][0]) == width, key
            tables[key] = tables[key][0]
        else:
            assert len(tables[key]) == count and all(len(r) == width for r in tables[key]), key
    return tables


def prefix_free(codes):
    seen = sorted((code << (32 - length), length) for length, code in codes)
    for (a, la), (b, _) in zip(seen, seen[1:]):
        assert b >> (32 - la) != a >> (32 - la), 'code is not prefix-free'
    assert abs(sum(2.0 ** -length for length, _ in codes) - 1) < 1e-12, 'Kraft sum is not 1'


def rows(values, per_line=12):
    text = [', '.join(str(v) for v in values[i:i + per_line]) for i in range(0, len(values), per_line)]
    return ',\n    '.join(text)


HEADER = '{}\n#pragma once\n\n#include <cstdint>\n\n'
HEADER += 'namespace zkaudec::aac {{\n\n'
FOOTER = '\n}  // namespace zkaudec::aac\n'


def codes_header(folder):
    huffman = read_tables(folder / 'huffman.txt')
    bands = read_tables(folder / 'bands.txt')
    resilience = read_tables(folder / 'resilience.txt')
    out = [HEADER.format('\n'.join(banner('aac_tables.py', *(folder / f for f in ('huffman.txt', 'bands.txt', 'resilience.txt'))))).replace(
        '#include <cstdint>\n', '#include "common/huffman.h"\n\n#include <array>\n#include <cstdint>\n')]

    sf = huffman['scale_factor']
    assert [r[0] for r in sf] == list(range(121))
    prefix_free([(r[1], r[2]) for r in sf])
    out.append('// Scale-factor differences: entry i codes the difference i - 60.\n')
    out.append('inline constexpr std::array<HuffmanCode, 121> kScaleFactorCodes = {{\n    ')
    out.append(rows(['{%d, 0x%X}' % (r[1], r[2]) for r in sf], 8) + '}};\n\n')

    # Spectral books in codeword index order; the index is the values read as digits of base `mod`.
    shapes = {1: (4, 3, -1), 2: (4, 3, -1), 3: (4, 3, 0), 4: (4, 3, 0), 5: (2, 9, -4), 6: (2, 9, -4),
              7: (2, 8, 0), 8: (2, 8, 0), 9: (2, 13, 0), 10: (2, 13, 0), 11: (2, 17, 0)}
    for book, (dim, mod, low) in shapes.items():
        table = huffman['spectrum_%d' % book]
        assert len(table) == mod ** dim
        for index, row in enumerate(table):
            digits = [(index // mod ** (dim - 1 - i)) % mod + low for i in range(dim)]
            assert row[:dim] == digits, (book, index)
        prefix_free([(r[dim], r[dim + 1]) for r in table])
        out.append('inline constexpr std::array<HuffmanCode, %d> kSpectrumCodes%d = {{\n    ' % (len(table), book))
        out.append(rows(['{%d, 0x%X}' % (r[dim], r[dim + 1]) for r in table], 8) + '}};\n')
    out.append('\n')

    def band_rows(length, short):
        names = sorted(k for k in bands if k.startswith('bands_%d_index' % length) and not k.endswith('.shape'))
        by_index = {}
        for name in names:
            span = name.split('index_')[1].split('_to_')
            first, last = int(span[0]), int(span[-1])
            for i in range(first, last + 1):
                by_index[i] = name
            offsets = bands[name]
            assert offsets[0] == 0 and offsets[-1] == length and all(o % 4 == 0 for o in offsets)
            assert all(a < b for a, b in zip(offsets, offsets[1:]))
        return names, by_index

    out.append('// Scale-factor band offsets by window length; the last offset is the window length.\n')
    for length in (1024, 128, 960, 120, 512, 480):
        names, by_index = band_rows(length, False)
        for name in names:
            values = bands[name]
            out.append('inline constexpr int16_t k%s[%d] = {\n    %s};\n' % (
                ''.join(p.capitalize() for p in name.split('_')), len(values), rows(values, 16)))
    out.append('\n')

    rv = resilience['rvlc']
    prefix_free([(r[1], r[2]) for r in rv])
    assert all(r[1] <= s[1] for r, s in zip(rv, rv[1:]))
    out.append('struct RvlcCode {\n  int8_t value;  // 99: a forbidden code\n  uint8_t length;\n  uint32_t code;\n};\n\n')
    out.append('// Reversible scale-factor code, sorted by length.\n')
    out.append('inline constexpr RvlcCode kRvlcCodes[%d] = {\n    ' % len(rv))
    out.append(rows(['{%d, %d, 0x%X}' % tuple(r) for r in rv], 6) + '};\n')
    esc = sorted(resilience['rvlc_escape'], key=lambda r: r[1])
    prefix_free([(r[1], r[2]) for r in esc])
    out.append('// Escape code of the reversible scale factors, sorted by length.\n')
    out.append('inline constexpr RvlcCode kRvlcEscapeCodes[%d] = {\n    ' % len(esc))
    out.append(rows(['{%d, %d, 0x%X}' % tuple(r) for r in esc], 6) + '};\n')
    limits = resilience['virtual_codebook_limit']
    assert [r[0] for r in limits] == list(range(16, 32))
    out.append('// Largest absolute value of codebooks 16 to 31.\n')
    out.append('inline constexpr int16_t kVirtualCodebookLimit[16] = {%s};\n' % ', '.join(str(r[1]) for r in limits))
    out.append(FOOTER)
    return ''.join(out)


def main():
    folder, repository = Path(sys.argv[1]), Path(sys.argv[2])
    target = repository / 'decoders' / 'aac' / 'tables'
    (target / 'codes.h').write_text(codes_header(folder))
    # The repository's format, as for every other source.
    subprocess.run(['clang-format', '-i', str(target / 'codes.h')], check=True,
                   cwd=repository)


if __name__ == '__main__':
    main()
