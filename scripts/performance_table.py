#!/usr/bin/env python3
"""Writes docs/performance.md: for each benchmark row, ARM instructions per second of audio, times real time on
this machine, instance memory, peak stack, and each decoder's code and table size; and the main rows of it into
the README, between its two performance markers.

Needs the bench build (cmake --preset bench && cmake --build --preset bench), the ARM build (cmake --preset armv5te
&& cmake --build --preset armv5te) and the instruction counter (arm-mips, beside the shared decoding cases):

    scripts/performance_table.py --arm-mips ../shared/tools/arm-mips [--jobs 4] [--output docs/performance.md]
"""
import argparse
import concurrent.futures
import json
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The rows the README shows: one common stream of each of the most used formats.
README_ROWS = ['mpa/l3_44k_128k', 'aac/transport_adts', 'aac/he_complex', 'ac3/coupling-48k', 'vorbis/cut-packets',
               'wma/lossless-stereo', 'flac/mono-headerless', 'alac/stereo-32', 'ape/full-scale-noise',
               'amrnb/mr122', 'amrwb/mr2385', 'g729/speech-packed']
README_START = '<!-- performance rows: scripts/performance_table.py writes them -->'
README_END = '<!-- end of performance rows -->'

# Each decoder's sources, below decoders/: its folder, and folders inside it that belong to other decoders.
SOURCES = {
    'aac': ('aac', ['bsac']), 'bsac': ('aac/bsac', []), 'ac3': ('ac3', []), 'mpa': ('mpa', []),
    'vorbis': ('vorbis', []), 'wma': ('wma', []), 'flac': ('lossless/flac', []), 'alac': ('lossless/alac', []),
    'ape': ('lossless/ape', []), 'rall': ('lossless/ralf', []), 'amrnb': ('amr/nb', []), 'amrwb': ('amr/wb', []),
    'g723': ('speech/g723', []), 'g729': ('speech/g729', []), 'evrc': ('speech/evrc', []),
    'celp': ('mp4speech/celp', []), 'hvxc': ('mp4speech/hvxc', []), 'cook': ('transform/cook', []),
    'nellymoser': ('transform/nellymoser', []), 'dra': ('transform/dra', []), 'lpcm': ('pcm_adpcm/lpcm', []),
    'g711': ('pcm_adpcm/g711', []), 'g726': ('pcm_adpcm/g726', []), 'ima': ('pcm_adpcm/ima', []),
    'msadpcm': ('pcm_adpcm/msadpcm', []), 'swfadpcm': ('pcm_adpcm/swfadpcm', []),
}


def rows(bench_source):
    """The benchmark's rows: (decoder, case file, packet size or None)."""
    text = bench_source.read_text()
    found = re.findall(r'\{"([^"]+)", "([^"]+)", (nullptr|"[^"]*")\}', text)
    return [(d, f, None if p == 'nullptr' else p.strip('"')) for d, f, p in found]


def bench_figures(bench):
    out = subprocess.run([str(bench), '--benchmark_min_time=0.2', '--benchmark_format=json'], capture_output=True,
                         text=True, check=True).stdout
    return {b['name']: b for b in json.loads(out)['benchmarks']}


def arm_mips(tool, library, case):
    out = subprocess.run([str(tool), str(library), str(case)], capture_output=True, text=True).stdout
    found = re.findall(r'^\S+ ([0-9.]+)$', out, re.MULTILINE)
    return float(found[-1]) if found else None


def sizes(objects):
    """Code (.text) and table (.rodata) bytes of each decoder's objects in the bench build."""
    result = {}
    for decoder, (folder, others) in SOURCES.items():
        family = folder.split('/')[0]
        base = objects / 'decoders' / family / 'CMakeFiles' / f'zkaudec_{family}.dir'
        inner = base / folder[len(family) + 1:] if '/' in folder else base
        files = [f for f in inner.rglob('*.o') if not any((inner / o) in f.parents for o in others)]
        code = tables = 0
        for f in files:
            listing = subprocess.run(['size', '-A', '-d', str(f)], capture_output=True, text=True).stdout
            for line in listing.splitlines():
                parts = line.split()
                if len(parts) >= 2 and parts[1].isdigit():
                    if parts[0].startswith('.text'):
                        code += int(parts[1])
                    elif parts[0].startswith('.rodata') or parts[0].startswith('.data.rel.ro'):
                        tables += int(parts[1])
        result[decoder] = (code, tables)
    return result


def kib(n):
    return f'{n / 1024:.1f}'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--arm-mips', required=True, type=pathlib.Path)
    parser.add_argument('--bench', type=pathlib.Path, default=ROOT / 'build/bench/bench/zkaudec_bench')
    parser.add_argument('--arm-library', type=pathlib.Path, default=ROOT / 'build/armv5te/frame/libzkaudec.so')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--output', type=pathlib.Path, default=ROOT / 'docs/performance.md')
    args = parser.parse_args()

    table = rows(ROOT / 'bench/zkaudec_bench.cpp')
    figures = bench_figures(args.bench)
    cases = [ROOT / 'tests/data' / f for d, f, p in table]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        mips = list(pool.map(lambda c: arm_mips(args.arm_mips, args.arm_library, c), cases))
    size = sizes(args.bench.parent.parent)

    lines = ['# Performance', '',
             'Made by `scripts/performance_table.py`; do not edit by hand. One row per benchmark row (bench/): ARM is',
             'millions of ARMv5TE instructions per second of audio (creation included, counted under emulation;',
             'a row with packets set decodes the same stream in packets of that many bytes, which the counter',
             'cannot do, so it shows none); real time is times real time on the machine that made the table',
             '(x86-64, optimised build); instance is what the decoder holds once created, peak the most it holds',
             'while decoding, stack the deepest a whole decode reaches (with the host loop\'s ~1 KB); code and',
             'tables are the decoder\'s own objects (.text and read-only data, x86-64), shared code not counted.',
             '',
             '| case | ARM M/s | x real time | instance KiB | peak KiB | stack KiB | code KiB | tables KiB |',
             '|---|---:|---:|---:|---:|---:|---:|---:|']
    for (decoder, file, packets), arm in zip(table, mips):
        name = file[:-len('.case')] + (f'/{packets}' if packets else '')
        b = figures.get(name)
        if b is None:
            continue
        code, tables = size.get(decoder, (0, 0))
        lines.append('| {} | {} | {:.0f} | {} | {} | {} | {} | {} |'.format(
            name, '' if arm is None or packets else f'{arm:.2f}', b['x_real_time'], kib(b['instance_bytes']),
            kib(b['peak_bytes']), kib(b['stack_bytes']), kib(code), kib(tables)))
    args.output.write_text('\n'.join(lines) + '\n')
    readme = ROOT / 'README.md'
    text = readme.read_text()
    if README_START in text and README_END in text:
        shown = lines[10:12] + [l for l in lines[12:] if l.split(' | ')[0][2:] in README_ROWS]
        head, rest = text.split(README_START, 1)
        readme.write_text(head + README_START + '\n' + '\n'.join(shown) + '\n' + README_END + rest.split(README_END, 1)[1])
    print(f'wrote {args.output} ({len(lines) - 12} rows)', file=sys.stderr)


if __name__ == '__main__':
    main()
