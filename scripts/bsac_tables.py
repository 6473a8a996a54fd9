#!/usr/bin/env python3
"""Writes the BSAC concealment's random signs as a C++ header: decoders/aac/bsac/tables/signs.h. The tables defined
by a formula are computed at compile time in decoders/aac/bsac/tables/formulas.h.

Usage: bsac_tables.py REPOSITORY
"""
import subprocess
import sys
from pathlib import Path

from table_banner import banner


SIGNS = ('973C477B1CEB136953D011F4ECED2AB97C6AD72515BC579BD4558943'
         'CFACCAE261A835FC16A12D72DA49C90E8C6A086D81FBF347812AD5CF616833C63756B1A2')


def main():
    repository = Path(sys.argv[1])
    target = repository / 'decoders/aac/bsac/tables/signs.h'
    bits = ''.join(f'{int(d, 16):04b}' for d in SIGNS)
    assert len(bits) == 512
    signs = [int(bits[i:i + 32], 2) for i in range(0, 512, 32)]
    text = '\n'.join(banner('bsac_tables.py', note='The signs are written out below; no table file holds them.')) + '\n#pragma once\n\n'
    text += '#include <cstdint>\n\nnamespace zkaudec::bsac {\n\n'
    text += '// The concealment\'s 512 random signs, 1 = negative, the most significant bit first.\n'
    text += f'inline constexpr uint32_t BsacDecSignTable[16] = {{{", ".join(str(v) for v in signs)}}};\n\n'
    text += '}  // namespace zkaudec::bsac\n'
    target.write_text(text)
    subprocess.run(['clang-format', '-i', str(target)], check=True, cwd=repository)


if __name__ == '__main__':
    main()
