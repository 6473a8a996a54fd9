#!/usr/bin/env python3
"""Writes an MPEG-1 layer III stream at a constant bit rate from 16-bit stereo PCM, for measuring the decoder.

usage: write_mpa_l3_stream.py TABLE_FOLDER INPUT.pcm OUTPUT.bin [KBIT_S]

44.1 kHz, stereo (left/right), long blocks only, one global gain per granule and channel, no scale factors and
no bit reservoir. It is no good encoder (there is no psychoacoustic model), but its frames use the whole of the
bit rate the way an encoder's do: Huffman-coded lines up to where the budget ends.
"""
import math
import struct
import sys


def tables(path):
    out, lines = {}, [l.split('#')[0].split() for l in open(path)]
    i = 0
    while i < len(lines):
        w = lines[i]
        i += 1
        if w and w[0] == 'table':
            rows, body = int(w[2]), []
            while len(body) < rows:
                if lines[i]:
                    body.append([int(x, 0) for x in lines[i]])
                i += 1
            out[w[1]] = body
    return out


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self, size):
        b = self.bits + [0] * (size * 8 - len(self.bits))
        return bytes(int(''.join(map(str, b[i:i + 8])), 2) for i in range(0, size * 8, 8))


def main():
    folder, source, target = sys.argv[1:4]
    kbps = int(sys.argv[4]) if len(sys.argv) > 4 else 128
    huff = tables(folder + '/huffman.txt')
    l3 = tables(folder + '/layer3.txt')
    window = [v / 65536.0 for row in tables(folder + '/synthesis_window.txt')['window'] for v in row]
    linbits = huff['linbits'][0]
    pairs = {}
    for t in range(1, 32):
        name = 'pairs_%d' % (16 if 16 <= t < 24 else 24 if t >= 24 else t)
        if name in huff:
            pairs[t] = {(r[0], r[1]): (r[2], r[3]) for r in huff[name]}
    quads = [{tuple(r[:4]): (r[4], r[5]) for r in huff[q]} for q in ('quads_a', 'quads_b')]
    bands = l3['long_bands'][0]
    alias = [c / 10000.0 for c in l3['alias_c'][0]]

    raw = open(source, 'rb').read()
    pcm = struct.unpack('<%dh' % (len(raw) // 2), raw)
    channels = [[pcm[i] / 32768.0 for i in range(c, len(pcm), 2)] for c in range(2)]
    frames = len(channels[0]) // 1152

    # Polyphase analysis (ISO/IEC 11172-3 2.4.3.1 with C = D / 32), then the 18-point MDCT of each subband.
    cos_m = [[math.cos((2 * i + 1) * (k - 16) * math.pi / 64) for k in range(64)] for i in range(32)]
    sin36 = [math.sin(math.pi / 36 * (i + 0.5)) for i in range(36)]
    mdct = [[math.cos(math.pi / 72 * (2 * i + 1 + 18) * (2 * k + 1)) / 9 for i in range(36)] for k in range(18)]

    def analyse(samples):
        fifo, out = [0.0] * 512, []
        for block in range(len(samples) // 32):
            fifo = samples[block * 32:block * 32 + 32][::-1] + fifo[:480]
            z = [window[i] / 32 * fifo[i] for i in range(512)]
            y = [sum(z[k + 64 * j] for j in range(8)) for k in range(64)]
            out.append([sum(cos_m[i][k] * y[k] for k in range(64)) for i in range(32)])
        return out

    def spectra(subbands):
        granules, previous = [], [[0.0] * 18 for _ in range(32)]
        for g in range(len(subbands) // 18):
            rows, xr = subbands[g * 18:g * 18 + 18], [0.0] * 576
            for sb in range(32):
                current = [rows[t][sb] * (-1 if sb % 2 and t % 2 else 1) for t in range(18)]
                z = [v * w for v, w in zip(previous[sb] + current, sin36)]
                previous[sb] = current
                for k in range(18):
                    xr[18 * sb + k] = sum(mdct[k][i] * z[i] for i in range(36))
            for b in range(1, 32):
                for i, c in enumerate(alias):
                    cs, ca = 1 / math.sqrt(1 + c * c), c / math.sqrt(1 + c * c)
                    lo, up = xr[18 * b - 1 - i], xr[18 * b + i]
                    xr[18 * b - 1 - i], xr[18 * b + i] = lo * cs + up * ca, up * cs - lo * ca
            granules.append(xr)
        return granules

    spec = [spectra(analyse(c[:frames * 1152])) for c in channels]

    def region_bits(ix, table):
        if table == 0:
            return 0 if not any(ix) else None
        code, lb, total = pairs[table], linbits[table], 0
        for i in range(0, len(ix), 2):
            x, y = abs(ix[i]), abs(ix[i + 1])
            if lb:
                if max(x, y) > 15 + (1 << lb) - 1:
                    return None
                total += (lb if x >= 15 else 0) + (lb if y >= 15 else 0)
                x, y = min(x, 15), min(y, 15)
            if (x, y) not in code:
                return None
            total += code[(x, y)][0] + (x != 0) + (y != 0)
        return total

    def best_table(ix):
        best = (0, 0) if not any(ix) else None
        for t in pairs:
            b = region_bits(ix, t)
            if b is not None and (best is None or b < best[1]):
                best = (t, b)
        return best

    def layout(ix):
        last = max((i for i, v in enumerate(ix) if v), default=-1) + 1
        big = max((i for i, v in enumerate(ix) if abs(v) > 1), default=-1) + 1
        big += big % 2
        count1 = big
        while count1 < last:
            count1 += 4
        if count1 > 576:  # the last quadruple would cross the end: one more pair of big values
            big += 2
            count1 = big
            while count1 < last:
                count1 += 4
        r1, r2 = min(bands[8], big), min(bands[16], big)
        regions = [best_table(ix[a:b]) for a, b in ((0, r1), (r1, r2), (r2, big))]
        if None in regions:
            return None
        quad_bits = []
        for q in quads:
            total = 0
            for i in range(big, count1, 4):
                v = tuple(abs(x) for x in ix[i:i + 4])
                total += q[v][0] + sum(1 for x in v if x)
            quad_bits.append(total)
        table1 = 0 if quad_bits[0] <= quad_bits[1] else 1
        return big, count1, regions, table1, sum(r[1] for r in regions) + quad_bits[table1]

    def quantise(xr, gain):
        step = 2.0 ** ((gain - 210) / 4)
        return [int(math.copysign(max(0, int((abs(v) / step) ** 0.75 + 0.4054)), v)) for v in xr]

    def encode(xr, budget):
        low, high, found = 0, 255, None
        while low <= high:
            gain = (low + high) // 2
            ix = quantise(xr, gain)
            plan = layout(ix) if max(abs(v) for v in ix) <= 8206 else None
            if plan is not None and plan[4] <= budget:
                found, high = (gain, ix, plan), gain - 1
            else:
                low = gain + 1
        return found

    size = 144000 * kbps // 44100
    index = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320].index(kbps)
    budget = (size - 4 - 32) * 8 // 4
    out = bytearray()
    for f in range(frames):
        side, main = Bits(), Bits()
        side.put(0, 9), side.put(0, 3), side.put(0, 8)
        for gr in range(2):
            for ch in range(2):
                gain, ix, (big, count1, regions, table1, bits) = encode(spec[ch][2 * f + gr], budget)
                side.put(bits, 12), side.put(big // 2, 9), side.put(gain, 8), side.put(0, 4), side.put(0, 1)
                for t, _ in regions:
                    side.put(t, 5)
                side.put(7, 4), side.put(7, 3), side.put(0, 1), side.put(0, 1), side.put(table1, 1)
                edges = [0, min(bands[8], big), min(bands[16], big), big]
                for r, (t, _) in enumerate(regions):
                    for i in range(edges[r], edges[r + 1], 2):
                        if t == 0:
                            continue
                        x, y, lb = abs(ix[i]), abs(ix[i + 1]), linbits[t]
                        length, code = pairs[t][(min(x, 15), min(y, 15))]
                        main.put(code, length)
                        for v, s in ((x, ix[i]), (y, ix[i + 1])):
                            if lb and v >= 15:
                                main.put(v - 15, lb)
                            if v:
                                main.put(1 if s < 0 else 0, 1)
                for i in range(big, count1, 4):
                    v = ix[i:i + 4]
                    length, code = quads[table1][tuple(abs(x) for x in v)]
                    main.put(code, length)
                    for x in v:
                        if x:
                            main.put(1 if x < 0 else 0, 1)
        header = bytes([0xFF, 0xFB, index << 4, 0x00])
        out += header + side.bytes(32) + main.bytes(size - 36)
    open(target, 'wb').write(out)


if __name__ == '__main__':
    main()
