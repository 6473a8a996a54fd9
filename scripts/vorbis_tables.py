#!/usr/bin/env python3
"""Turns the Vorbis constant tables under ../shared/tables/vorbis into decoders/vorbis/tables/inverse_db.h.

Usage: scripts/vorbis_tables.py TABLES_DIR > decoders/vorbis/tables/inverse_db.h
"""
import math
import sys

from table_banner import banner


def read_table(path, name):
    rows, cols, values = None, None, []
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if line.startswith('table '):
                _, found, rows, cols = line.split()
                assert found == name, found
                rows, cols = int(rows), int(cols)
                continue
            values.extend(int(v) for v in line.split())
    assert len(values) == rows * cols, (len(values), rows, cols)
    return values


def main():
    values = read_table(sys.argv[1] + '/floor1_inverse_db.txt', 'floor1_inverse_db')
    # Structural checks: 256 rising entries that follow 10^(7 (k - 255) / 256) x 2^30.
    assert len(values) == 256
    assert all(a < b for a, b in zip(values, values[1:]))
    for k, v in enumerate(values):
        assert abs(v - 2**30 * 10 ** (7 * (k - 255) / 256)) <= 1 + v * 1e-6, k
    print('\n'.join(banner('vorbis_tables.py', sys.argv[1] + '/floor1_inverse_db.txt')))
    print('#pragma once')
    print()
    print('#include <array>')
    print('#include <cstdint>')
    print()
    print('namespace zkaudec::vorbis {')
    print()
    print('// Linear amplitude of each floor step in Q30: 10^(7 (k - 255) / 256), the last entry just below 1.0.')
    print('// clang-format off')
    print('inline constexpr std::array<int32_t, 256> kInverseDb = {')
    for i in range(0, 256, 8):
        print('    ' + ', '.join(str(v) for v in values[i:i + 8]) + ',')
    print('};')
    print('// clang-format on')
    print()
    print('}  // namespace zkaudec::vorbis')


if __name__ == '__main__':
    main()
