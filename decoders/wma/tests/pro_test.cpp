// The 9 Professional engine with a synthetic set of code tables: streams written here, decoded through the
// public operations, against the same frames rebuilt in double precision.
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/pro/basic_ops.h"
#include "decoders/wma/pro/stages.h"
#include "decoders/wma/state.h"
#include "decoders/wma/tests/bit_writer.h"
#include "decoders/wma/tests/decoder_harness.h"
#include "decoders/wma/tests/pro_synthetic.h"
#include "decoders/wma/wma.h"
#include "tests/support/md5.h"
#include "tests/support/test_heap.h"

#include <zkaudec/wma.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace zkaudec::wma::pro {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BitWriter;
const synthetic::Tables& T() { return synthetic::Set(); }

WmaDecFormat ProFormat(uint16_t channels, uint32_t mask, uint16_t options, uint32_t rate = 44100, uint16_t bits = 16) {
  WmaDecFormat f = {};
  f.size = 64;
  f.formatTag = 0x162;
  f.channels = channels;
  f.sampleRate = rate;
  f.bytesPerSecond = 48000;
  f.blockAlign = 8192;
  f.bitsPerSample = bits;
  f.outputKind = 1;
  f.channelMask = mask;
  f.encodeOptions = options;
  return f;
}

constexpr uint16_t Subframes(uint32_t most) { return uint16_t(std::countr_zero(most) << 3); }

// ---- What a frame holds --------------------------------------------------------------------------------------

struct GroupPlan {
  uint32_t mask;
  WmaDecProTransform type;
  std::vector<uint32_t> codes;  // rotations: n(n-1)/2 codes, then n signs
  std::vector<bool> bandOn;     // empty: every band on
};

struct ChannelPlan {
  std::vector<int32_t> q;  // quantised values of the subframe; empty: not coded
  std::vector<int32_t> scale;
  bool sendScale = true;  // outside the channel's first subframe of the frame
  uint32_t scaleStep = 1;
  int32_t modifier = 0;
  uint32_t table = 0;
  uint32_t vectorGroups = 0;  // sent when the subframe counts them
  uint32_t badRun = 0;        // nonzero: one more coefficient, this run past the last (a corrupt frame)
  uint32_t badScaleRun = 0;   // nonzero: one more scale-factor change, this run past the last
};

struct SubframePlan {
  uint32_t start = 0, length = 0, mask = 0;
  std::array<std::vector<GroupPlan>, 2> pass;
  bool twoPasses = false;
  int32_t quantV = 0;
  uint32_t modifierBits = 0;
  bool countVector = false;
  std::array<ChannelPlan, kMaxChannels> ch;
};

struct FramePlan {
  std::vector<SubframePlan> subframes;  // in coding order
  bool sharedLayout = false;
  bool post = false;
  std::vector<uint32_t> postValues;  // channels x channels 4-bit values; empty: the fixed 5.1 matrix
  uint32_t lead = 0, trail = 0;
};

// ---- The writer ----------------------------------------------------------------------------------------------

void Put(BitWriter& w, const synthetic::Code& code, uint32_t symbol) {
  const auto [length, bits] = code[symbol];
  w.Put(bits, length);
}

void PutEscape(BitWriter& w, uint32_t v) {
  if (v < 256) return w.Put(0, 1), w.Put(v, 8);
  if (v < 65536) return w.Put(2, 2), w.Put(v, 16);
  if (v < (1u << 24)) return w.Put(6, 3), w.Put(v, 24);
  w.Put(7, 3), w.Put(v, 31);
}

// Mirrors the decoder's record of each channel's scale factors, so as to send changes to them.
struct ScaleMirror {
  std::vector<int32_t> scale = std::vector<int32_t>(kMaxBands, 0);
  uint32_t index = 0;
  bool read = false;
  uint32_t step = 1;
};

class Writer {
 public:
  Writer(const WmaDecFormat& f) {
    state_.frameLength = 2048;
    WmaDecState& s = state_;
    s.channels = f.channels;
    s.sampleRate = f.sampleRate;
    s.streamMask = f.channelMask;
    s.frameLength = f.sampleRate <= 48000 ? 2048 : 4096;
    if ((f.encodeOptions & 6) == 4) s.frameLength /= 2;
    s.maxSubframes = 1u << ((f.encodeOptions >> 3) & 7);
    s.minBlockLength = s.frameLength / s.maxSubframes;
    s.frameLengthLog2 = uint32_t(std::bit_width(s.frameLength));
    WmaDecProSetup(s, layout_);
  }
  const WmaDecProLayout& layout() const { return layout_; }
  uint32_t frameLength() const { return state_.frameLength; }

  BitWriter Frame(const FramePlan& plan) {
    BitWriter w;
    WmaDecTiling(w, plan);
    if (state_.channels > 1) {
      w.Put(plan.post, 1);
      if (plan.post) {
        w.Put(!plan.postValues.empty(), 1);
        for (uint32_t v : plan.postValues) w.Put(v, 4);
      }
    }
    const bool trims = plan.lead != 0 || plan.trail != 0;
    w.Put(trims, 1);
    if (trims) {
      w.Put(plan.lead != 0, 1);
      if (plan.lead != 0) w.Put(plan.lead, state_.frameLengthLog2);
      w.Put(plan.trail != 0, 1);
      if (plan.trail != 0) w.Put(plan.trail, state_.frameLengthLog2);
    }
    bool first[kMaxChannels];
    std::fill(first, first + kMaxChannels, true);
    for (const SubframePlan& sub : plan.subframes) {
      WmaDecProSubframe(w, sub, first);
      WmaDecForEachChannel(sub.mask, [&](uint32_t c) { first[c] = false; });
    }
    w.Put(1, 1);  // the closing 1
    w.Put(0, 1);  // no frame follows in the packet
    return w;
  }

 private:
  void WmaDecTiling(BitWriter& w, const FramePlan& plan) {
    const WmaDecState& s = state_;
    if (s.maxSubframes == 1) return;
    w.Put(plan.sharedLayout, 1);
    uint32_t end[kMaxChannels] = {}, remaining = s.frameLength * s.channels;
    for (const SubframePlan& sub : plan.subframes) {
      const uint32_t position = *std::min_element(end, end + s.channels);
      uint32_t present = 0;
      for (uint32_t c = 0; c < s.channels; ++c) present |= uint32_t(end[c] == position) << c;
      ASSERT_EQ(sub.start, position);
      const uint32_t share = remaining / uint32_t(std::popcount(present));
      if (std::popcount(present) > 1 && !plan.sharedLayout && share != s.minBlockLength) {
        WmaDecForEachChannel(present, [&](uint32_t c) { w.Put((sub.mask >> c) & 1, 1); });
      } else {
        ASSERT_EQ(sub.mask, present);
      }
      if (share != s.minBlockLength) {
        const uint32_t halvings = uint32_t(std::countr_zero(s.frameLength / sub.length));
        if (s.maxSubframes == 4) {
          w.Put(halvings != 0, 1);
          if (halvings != 0) w.Put(halvings - 1, 1);
        } else if (s.maxSubframes == 16) {
          w.Put(halvings != 0, 1);
          if (halvings != 0) w.Put(halvings - 1, 2);
        } else {
          w.Put(halvings, uint32_t(std::bit_width(uint32_t(std::bit_width(s.maxSubframes) - 1))));
        }
      }
      WmaDecForEachChannel(sub.mask, [&](uint32_t c) { end[c] += sub.length; });
      remaining -= sub.length * uint32_t(std::popcount(sub.mask));
    }
  }

  void Groups(BitWriter& w, const SubframePlan& sub, uint32_t bands) {
    if (std::popcount(sub.mask) == 1) return;
    w.Put(sub.twoPasses, 1);
    for (uint32_t pass = 0; pass < (sub.twoPasses ? 2u : 1u); ++pass) {
      uint32_t remaining = sub.mask;
      for (size_t k = 0; k < sub.pass[pass].size(); ++k) {
        const GroupPlan& g = sub.pass[pass][k];
        if (std::popcount(remaining) > 2)
          WmaDecForEachChannel(remaining, [&](uint32_t c) { w.Put((g.mask >> c) & 1, 1); });
        remaining &= ~g.mask;
        const int n = std::popcount(g.mask);
        if (n == 2) {
          if (g.type == WmaDecProTransform::MidSide) w.Put(0, 1);
          if (g.type == WmaDecProTransform::None) w.Put(2, 2);
          if (g.type == WmaDecProTransform::Rotation) w.Put(3, 2);
        } else if (n > 2) {
          if (g.type == WmaDecProTransform::None) w.Put(0, 1);
          if (g.type == WmaDecProTransform::Fixed) w.Put(2, 2);
          if (g.type == WmaDecProTransform::Rotation) w.Put(3, 2);
        }
        if (g.type == WmaDecProTransform::Rotation) {
          for (size_t i = 0; i < g.codes.size(); ++i) w.Put(g.codes[i], i < size_t(n * (n - 1) / 2) ? 6 : 1);
        }
        if (g.type != WmaDecProTransform::None) {
          w.Put(g.bandOn.empty(), 1);
          for (size_t b = 0; b < g.bandOn.size() && b < bands; ++b) w.Put(g.bandOn[b], 1);
        }
        if (sub.twoPasses && pass == 0) w.Put(k + 1 < sub.pass[0].size(), 1);
      }
    }
  }

  void ScaleFactors(BitWriter& w, const WmaDecProLayout& layout, uint32_t index, const ChannelPlan& ch, ScaleMirror& m,
                    bool first) {
    const uint32_t bands = layout.bands[index].count;
    if (!first) w.Put(ch.sendScale, 1);
    if (!first && !ch.sendScale) return;
    if (!m.read) {
      m.step = ch.scaleStep;
      w.Put(m.step - 1, 2);
      int32_t previous = 45 / int32_t(m.step);
      for (uint32_t b = 0; b < bands; ++b) {
        Put(w, T().scaleFactor, uint32_t(ch.scale[b] - previous + 60));
        previous = ch.scale[b];
      }
      m.read = true;
    } else {
      uint32_t position = 0;
      for (uint32_t b = 0; b < bands; ++b) {
        const int32_t change = ch.scale[b] - m.scale[b];
        if (change == 0) continue;
        const uint32_t run = b - position, level = uint32_t(std::abs(change));
        if (level <= 3 && run <= 7) {
          Put(w, T().scaleChange, level << 5 | run);
        } else {
          Put(w, T().scaleChange, 0);
          w.Put(level, 8), w.Put(run, 5);
        }
        w.Put(change > 0, 1);
        position = b + 1;
      }
      if (ch.badScaleRun != 0) Put(w, T().scaleChange, 0), w.Put(1, 8), w.Put(bands - position, 5), w.Put(1, 1);
      Put(w, T().scaleChange, 1);
    }
    std::copy(ch.scale.begin(), ch.scale.begin() + bands, m.scale.begin());
  }

  void Coefficients(BitWriter& w, const ChannelPlan& ch, uint32_t length, bool counted) {
    w.Put(ch.table, 1);
    uint32_t position = 0, groups = 0, zeros = 0;
    while (position < length) {
      if (counted && groups == ch.vectorGroups) break;
      uint32_t m[4];
      for (int k = 0; k < 4; ++k) m[k] = uint32_t(std::abs(ch.q[position + k]));
      if (m[0] <= 5 && m[1] <= 5 && m[2] <= 5 && m[3] <= 5 && !(m[0] == 5 && m[1] == 5 && m[2] == 5 && m[3] == 5)) {
        Put(w, T().quad, m[0] * 216 + m[1] * 36 + m[2] * 6 + m[3]);
      } else {
        Put(w, T().quad, 1295);
        for (int k = 0; k < 4; k += 2) {
          if (m[k] < 16 && m[k + 1] < 16 && !(m[k] == 15 && m[k + 1] == 15)) {
            Put(w, T().pair, m[k] << 4 | m[k + 1]);
            continue;
          }
          Put(w, T().pair, 255);
          for (int j = k; j < k + 2; ++j) {
            Put(w, T().single, std::min(m[j], 100u));
            if (m[j] >= 100) PutEscape(w, m[j] - 100);
          }
        }
      }
      for (int k = 0; k < 4; ++k) {
        if (m[k] != 0) w.Put(ch.q[position + k] > 0, 1);
        zeros = m[k] != 0 ? 0 : zeros + 1;
      }
      position += 4;
      ++groups;
      if (!counted && zeros > (length >> 8)) break;
    }
    const synthetic::Code& code = T().runLevel[ch.table];
    const uint32_t runWidth = uint32_t(std::bit_width(length - 1));
    uint32_t from = position;
    for (uint32_t k = position; k < length; ++k) {
      if (ch.q[k] == 0) continue;
      const uint32_t run = k - from, level = uint32_t(std::abs(ch.q[k]));
      const uint32_t packed = level >= 6 ? 6u << 8 | (level - 6) << 2 | run : level << 8 | run;
      if (((level <= 5 && run < 16) || (level >= 6 && run < 4)) && code.Has(packed)) {
        Put(w, code, packed);
      } else {
        Put(w, code, 0);
        PutEscape(w, level);
        if (run == 0) {
          w.Put(0, 1);
        } else if (run <= 4) {
          w.Put(2, 2), w.Put(run - 1, 2);
        } else {
          w.Put(3, 2), w.Put(0, 1), w.Put(run - 4, runWidth);
        }
      }
      w.Put(ch.q[k] > 0, 1);
      from = k + 1;
    }
    if (ch.badRun != 0)
      Put(w, code, 0), PutEscape(w, 1), w.Put(3, 2), w.Put(0, 1), w.Put(length - from - 4, runWidth), w.Put(1, 1);
    Put(w, code, 1);
  }

  void WmaDecProSubframe(BitWriter& w, const SubframePlan& sub, const bool* first) {
    const uint32_t index = uint32_t(std::countr_zero(state_.frameLength / sub.length));
    const uint32_t bands = layout_.bands[index].count;
    w.Put(0, 1);  // no extension
    w.Put(0, 1);  // a transform subframe
    Groups(w, sub, bands);
    bool any = false;
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
      w.Put(!sub.ch[c].q.empty(), 1);
      any |= !sub.ch[c].q.empty();
      // A coded channel's factors are carried from the length at which they stand to the subframe's; an uncoded
      // channel's stay where they are.
      ScaleMirror& m = mirror_[c];
      if (!sub.ch[c].q.empty() && m.index != index) {
        std::vector<int32_t> resampled(kMaxBands, 0);
        for (uint32_t b = 0; b < bands; ++b) resampled[b] = m.scale[layout_.mapping[index][m.index][b]];
        m.scale = resampled;
        m.index = index;
      }
    });
    if (!any) return;
    w.Put(sub.countVector, 1);
    if (sub.countVector) {
      WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
        if (!sub.ch[c].q.empty()) w.Put(sub.ch[c].vectorGroups, uint32_t(std::bit_width((sub.length + 3) / 4)));
      });
    }
    w.Put(uint32_t(sub.quantV) & 63, 6);
    w.Put(sub.modifierBits, 3);
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
      if (sub.ch[c].q.empty()) return;
      w.Put(sub.ch[c].modifier != 0, 1);
      if (sub.ch[c].modifier != 0 && sub.modifierBits > 0) w.Put(uint32_t(sub.ch[c].modifier - 1), sub.modifierBits);
    });
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
      if (!sub.ch[c].q.empty()) ScaleFactors(w, layout_, index, sub.ch[c], mirror_[c], first[c]);
    });
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
      if (!sub.ch[c].q.empty()) Coefficients(w, sub.ch[c], sub.length, sub.countVector);
    });
  }

  WmaDecState state_{};
  WmaDecProLayout layout_{};
  ScaleMirror mirror_[kMaxChannels];
};

// Packets of the format's block align, one frame each from bit 0 after the header.
std::vector<Bytes> Packets(const WmaDecFormat& f, const std::vector<BitWriter>& frames, bool restartEach = false) {
  const uint32_t offsetBits = uint32_t(std::bit_width(uint32_t(f.blockAlign))) - 1 + 4;
  std::vector<Bytes> packets;
  for (size_t k = 0; k < frames.size(); ++k) {
    BitWriter w;
    w.Put(uint32_t(k) & 15, 4), w.Put(k == 0 || restartEach, 1), w.Put(0, 1), w.Put(0, offsetBits);
    for (uint32_t b = 0; b < frames[k].bits; ++b) w.Put((frames[k].bytes[b / 8] >> (7 - b % 8)) & 1, 1);
    EXPECT_LE(w.bytes.size(), f.blockAlign);
    w.bytes.resize(f.blockAlign);
    packets.push_back(w.bytes);
  }
  return packets;
}

// Frames packed back to back into packets of the format's block align, straddling them: each packet's offset
// counts the bits that finish a frame begun before it, and a frame's last bit tells whether the next one begins
// in the same packet.
std::vector<Bytes> PackedPackets(const WmaDecFormat& f, const std::vector<BitWriter>& frames) {
  const uint32_t offsetBits = uint32_t(std::bit_width(uint32_t(f.blockAlign))) - 1 + 4;
  const uint32_t payload = f.blockAlign * 8 - 6 - offsetBits;
  std::vector<uint32_t> starts;
  std::vector<bool> bits;
  for (const BitWriter& frame : frames) {
    starts.push_back(uint32_t(bits.size()));
    for (uint32_t b = 0; b < frame.bits; ++b) bits.push_back((frame.bytes[b / 8] >> (7 - b % 8)) & 1);
  }
  starts.push_back(uint32_t(bits.size()));
  for (size_t k = 0; k + 1 < frames.size(); ++k)
    bits[starts[k + 1] - 1] = starts[k] / payload == starts[k + 1] / payload;
  bits[bits.size() - 1] = false;
  std::vector<Bytes> packets;
  for (uint32_t k = 0; k * payload < bits.size(); ++k) {
    // Up to the next frame, or the end of the last: the whole payload when the frame goes on past it.
    uint32_t offset = payload;
    for (uint32_t start : starts) {
      if (start >= k * payload) {
        offset = std::min(payload, start - k * payload);
        break;
      }
    }
    BitWriter w;
    w.Put(k & 15, 4), w.Put(k == 0, 1), w.Put(0, 1), w.Put(offset, offsetBits);
    for (uint32_t b = k * payload; b < (k + 1) * payload; ++b) w.Put(b < bits.size() && bits[b], 1);
    packets.push_back(w.bytes);
  }
  return packets;
}

// ---- The same frames in double precision ---------------------------------------------------------------------

constexpr double kPi = std::numbers::pi;

// y[n] = sum_k x[k] cos(pi / M (n + 1/2) (k + 1/2)), through a complex FFT of M / 2 points (so that the tests stay
// quick under emulation): the even inputs and the reversed odd ones as one complex sequence, turned by
// (4k + 1) pi / 4M before and by n pi / M after.
std::vector<double> Dct4(const std::vector<double>& x) {
  const size_t m = x.size(), h = m / 2;
  std::vector<std::complex<double>> z(h);
  for (size_t k = 0; k < h; ++k)
    z[k] = std::complex<double>(x[2 * k], x[m - 1 - 2 * k]) * std::polar(1.0, -kPi * double(4 * k + 1) / double(4 * m));
  for (size_t i = 1, j = 0; i < h; ++i) {  // bit reversal
    size_t bit = h >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[i], z[j]);
  }
  for (size_t span = 2; span <= h; span *= 2) {
    const std::complex<double> step = std::polar(1.0, -2 * kPi / double(span));
    for (size_t start = 0; start < h; start += span) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < span / 2; ++k, w *= step) {
        const std::complex<double> a = z[start + k], b = z[start + k + span / 2] * w;
        z[start + k] = a + b;
        z[start + k + span / 2] = a - b;
      }
    }
  }
  std::vector<double> y(m);
  for (size_t n = 0; n < h; ++n) {
    const std::complex<double> u = z[n] * std::polar(1.0, -kPi * double(n) / double(m));
    y[2 * n] = u.real();
    y[m - 1 - 2 * n] = -u.imag();
  }
  return y;
}

class Reference {
 public:
  Reference(const WmaDecFormat& f, const WmaDecProLayout& layout, uint32_t frameLength)
      : format_(f), layout_(layout), n_(frameLength) {
    for (uint32_t c = 0; c < f.channels; ++c) {
      buffer_[c].assign(n_ * 3 / 2, 0.0);
      previous_[c] = n_;
    }
  }

  // The frame's output, channel by channel, before trims and conversion.
  std::vector<std::vector<double>> Frame(const FramePlan& plan) {
    const uint32_t channels = format_.channels;
    for (const SubframePlan& sub : plan.subframes) WmaDecProSubframe(sub);
    std::vector<std::vector<double>> out(channels, std::vector<double>(n_));
    for (uint32_t c = 0; c < channels; ++c) std::copy(buffer_[c].begin(), buffer_[c].begin() + n_, out[c].begin());
    std::vector<std::vector<double>> m(channels, std::vector<double>(channels, 0.0));
    if (plan.post) {
      for (uint32_t i = 0; i < channels; ++i)
        for (uint32_t j = 0; j < channels; ++j) m[i][j] = -double(plan.postValues[i * channels + j]) / 4;
      std::vector<std::vector<double>> mixed = out;
      for (uint32_t t = 0; t < n_; ++t) {
        const double in = double(t) / n_;
        for (uint32_t i = 0; i < channels; ++i) {
          double sum = 0;
          for (uint32_t j = 0; j < channels; ++j) {
            const double g = previousPost_.empty() ? m[i][j] : (1 - in) * previousPost_[i][j] + in * m[i][j];
            sum += g * out[j][t];
          }
          mixed[i][t] = sum;
        }
      }
      out = mixed;
      previousPost_ = m;
    } else {
      previousPost_.clear();
    }
    for (uint32_t c = 0; c < channels; ++c) {
      std::copy(buffer_[c].begin() + n_, buffer_[c].end(), buffer_[c].begin());
      std::fill(buffer_[c].begin() + n_ / 2, buffer_[c].end(), 0.0);
    }
    return out;
  }

 private:
  static std::vector<std::vector<double>> Rotation(const GroupPlan& g, uint32_t n) {
    std::vector<std::vector<double>> m(n, std::vector<double>(n, 0.0));
    for (uint32_t i = 0; i < n; ++i) m[i][i] = g.codes[n * (n - 1) / 2 + i] ? 1 : -1;
    uint32_t next = 0;
    for (uint32_t i = 1; i < n; ++i) {
      for (uint32_t x = 0; x < i; ++x) {
        const double a = g.codes[next++] * kPi / 64, s = std::sin(a), nc = -std::cos(a);
        for (uint32_t j = 0; j <= i; ++j) {
          const double p = m[x][j], q = m[i][j];
          m[x][j] = s * p + nc * q;
          m[i][j] = -nc * p + s * q;
        }
      }
    }
    return m;
  }

  void WmaDecProSubframe(const SubframePlan& sub) {
    const uint32_t length = sub.length, index = uint32_t(std::countr_zero(n_ / length));
    const WmaDecProBandTable& bands = layout_.bands[index];
    std::vector<std::vector<double>> x(kMaxChannels);
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
      x[c].assign(length, 0.0);
      for (uint32_t k = 0; k < sub.ch[c].q.size(); ++k) x[c][k] = sub.ch[c].q[k];
    });
    for (uint32_t pass = 0; pass < 2; ++pass) {
      for (const GroupPlan& g : sub.pass[pass]) {
        std::vector<uint32_t> list;
        WmaDecForEachChannel(g.mask, [&](uint32_t c) { list.push_back(c); });
        const uint32_t n = uint32_t(list.size());
        if (n < 2 || g.type == WmaDecProTransform::None) continue;
        std::vector<std::vector<double>> m;
        if (g.type == WmaDecProTransform::MidSide) m = {{kHalf, -kHalf}, {kHalf, kHalf}};
        if (g.type == WmaDecProTransform::Fixed)
          m = {{18944, 23168, 13440}, {18944, -23168, 13440}, {18944, 0, -26752}};
        if (g.type == WmaDecProTransform::Fixed)
          for (auto& row : m)
            for (double& v : row) v /= 32768;
        if (g.type == WmaDecProTransform::Rotation) m = Rotation(g, n);
        const bool pairStream = g.type == WmaDecProTransform::MidSide && format_.channels == 2;
        for (uint32_t b = 0; b < bands.count; ++b) {
          const bool on = g.bandOn.empty() || g.bandOn[b];
          for (uint32_t k = bands.edge[b]; k < bands.edge[b + 1]; ++k) {
            std::vector<double> in(n);
            for (uint32_t j = 0; j < n; ++j) in[j] = x[list[j]][k];
            for (uint32_t i = 0; i < n; ++i) {
              double sum = 0;
              if (pairStream) {
                sum = on ? (i == 0 ? in[0] - in[1] : in[0] + in[1]) : in[i] * std::sqrt(2.0);
              } else if (on) {
                for (uint32_t j = 0; j < n; ++j) sum += m[i][j] * in[j];
              } else {
                sum = in[i];
              }
              x[list[i]][k] = sum;
            }
          }
        }
      }
    }
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) {
      const ChannelPlan& ch = sub.ch[c];
      ScaleMirror& m = mirror_[c];
      if (!ch.q.empty() && m.index != index) {
        std::vector<int32_t> resampled(kMaxBands, 0);
        for (uint32_t b = 0; b < bands.count; ++b) resampled[b] = m.scale[layout_.mapping[index][m.index][b]];
        m.scale = resampled;
        m.index = index;
      }
      if (!ch.q.empty() && (ch.sendScale || firstInFrame(c, sub))) {
        std::copy(ch.scale.begin(), ch.scale.begin() + bands.count, m.scale.begin());
        if (!m.read) m.step = ch.scaleStep;
        m.read = true;
      }
      const int32_t top = *std::max_element(m.scale.begin(), m.scale.begin() + bands.count);
      const int32_t step = sub.quantV + 90 * format_.bitsPerSample / 16 + (ch.q.empty() ? 0 : ch.modifier);
      if (c == layout_.lfe)
        for (uint32_t k = layout_.lfeCutoff[index] + 1; k < length; ++k) x[c][k] = 0;
      for (uint32_t b = 0; b < bands.count; ++b) {
        const double gain = std::pow(10.0, (step + (m.scale[b] - top) * int32_t(m.step)) / 20.0);
        for (uint32_t k = bands.edge[b]; k < bands.edge[b + 1]; ++k) x[c][k] *= gain;
      }
      Synthesise(c, x[c], sub.start);
    });
    WmaDecForEachChannel(sub.mask, [&](uint32_t c) { seen_[c] = true; });
  }

  bool firstInFrame(uint32_t c, const SubframePlan&) const { return !seen_[c]; }

  // The scaled DCT-IV, reversed, and rotated against the previous subframe's tail through the sine window.
  void Synthesise(uint32_t c, const std::vector<double>& x, uint32_t start) {
    const uint32_t m = uint32_t(x.size());
    double* block = buffer_[c].data() + n_ / 2 + start;
    const std::vector<double> y = Dct4(x);
    for (uint32_t i = 0; i < m; ++i) block[m - 1 - i] = 2 * y[i] / m;
    const uint32_t d = std::min(previous_[c], m) / 2;
    for (uint32_t i = 0; i < d; ++i) {
      double& first = block[i - int64_t(d)];
      double& second = block[d - 1 - i];
      const double wc = std::cos((2 * i + 1) * kPi / (8 * d)), ws = std::sin((2 * i + 1) * kPi / (8 * d));
      const double a = first, b = second;
      first = a * wc - b * ws;
      second = a * ws + b * wc;
    }
    previous_[c] = m;
  }

 public:
  void StartFrame() { std::fill(seen_, seen_ + kMaxChannels, false); }
  // A reset: the scale factors stay.
  void Forget() {
    for (uint32_t c = 0; c < format_.channels; ++c) {
      std::fill(buffer_[c].begin(), buffer_[c].end(), 0.0);
      previous_[c] = n_;
    }
    previousPost_.clear();
  }

 private:
  static constexpr double kHalf = 23170.0 / 32768;
  WmaDecFormat format_;
  const WmaDecProLayout& layout_;
  uint32_t n_;
  std::vector<double> buffer_[kMaxChannels];
  uint32_t previous_[kMaxChannels];
  ScaleMirror mirror_[kMaxChannels];
  bool seen_[kMaxChannels] = {};
  std::vector<std::vector<double>> previousPost_;
};

// ---- Decoding through the public operations -------------------------------------------------------------------

const CodecOpenDefaults kDefaults = {};

struct Decoder : test::DecoderHarness<std::vector<int16_t>> {
  const size_t live = testing::LiveBlocks();
  explicit Decoder(const WmaDecFormat& f, const WmaDecProTables* tables = &T().record) {
    const WmaDecCodeTables both = {nullptr, tables};
    open = WmaDecOpenWithTables(&both, &handle, &kDefaults, &f, nullptr, 0);
  }
  ~Decoder() {
    if (handle != nullptr) kWmaDecOps.close(handle);
    handle = nullptr;
    EXPECT_EQ(testing::LiveBlocks(), live);
  }
  // Every packet until it is used up, then the drain; the count of frames dropped as corrupt before the drain.
  int Stream(const std::vector<Bytes>& packets, std::vector<int16_t>* pcm) {
    int lost = 0;
    for (const Bytes& p : packets) {
      for (int calls = 0; calls < 8; ++calls) {
        const Call c = Decode(p.data(), uint32_t(p.size()), pcm);
        EXPECT_EQ(c.result, S_OK);
        lost += (c.flags & CodecFlagConcealed) != 0;
        if (c.used == p.size()) break;
      }
    }
    // The drain hands out the frames left; packed streams also pass the last packet's padding to the engine,
    // which is no frame.
    for (int calls = 0; calls < 8; ++calls) {
      if (Decode(nullptr, 0, pcm).result == CodecErrNeedInput) break;
    }
    return lost;
  }
};

// Interleaved output of the reference frames, trimmed and rounded as the decoder converts.
std::vector<int16_t> Expected(const WmaDecFormat& f, Reference& ref, const std::vector<FramePlan>& plans,
                              const WmaDecMixMatrix* mix, uint32_t outChannels) {
  std::vector<int16_t> pcm;
  for (const FramePlan& plan : plans) {
    ref.StartFrame();
    const auto frame = ref.Frame(plan);
    const uint32_t n = uint32_t(frame[0].size());
    for (uint32_t t = plan.lead; t < n - plan.trail; ++t) {
      for (uint32_t o = 0; o < outChannels; ++o) {
        // 24-bit streams keep eight more bits below those of the output.
        const double unit = f.bitsPerSample == 24 ? 256 : 1;
        double v = frame[o][t] / unit;
        if (mix != nullptr) {
          v = 0;
          for (uint32_t c = 0; c < f.channels; ++c) v += std::floor(frame[c][t] / unit) * (*mix)[o][c] / 16384.0;
        }
        pcm.push_back(int16_t(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0)));
      }
    }
  }
  return pcm;
}

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
  return worst;
}

// ---- Streams to round-trip ------------------------------------------------------------------------------------

// Sparse random values, larger toward low frequencies, so that every magnitude code and escape is reached.
std::vector<int32_t> Values(std::mt19937& rng, uint32_t length, uint32_t busy) {
  std::vector<int32_t> q(length, 0);
  std::uniform_int_distribution<int> small(-5, 5), chance(0, 99);
  for (uint32_t k = 0; k < length; ++k) {
    const int roll = chance(rng);
    if (k < busy)
      q[k] = small(rng);
    else if (roll < 4)
      q[k] = small(rng) * 3;
    else if (roll < 5)
      q[k] = k % 2 ? 140 : -300 - int(k);
  }
  return q;
}

std::vector<int32_t> Scales(std::mt19937& rng, uint32_t bands) {
  std::uniform_int_distribution<int> d(40, 50);
  std::vector<int32_t> s(bands);
  for (int32_t& v : s) v = d(rng);
  return s;
}

// A step that keeps a subframe of this length well inside 16 bits.
int32_t StepFor(uint32_t length) {
  return std::clamp(int32_t(std::lround(20 * std::log10(length * 0.5))) - 90 - 20, -31, 30);
}

struct StreamPlan {
  const char* what;
  WmaDecFormat format;
  std::vector<FramePlan> frames;
  uint32_t outChannels;
  int tolerance = 2;  // measured; the post-processing matrix and the mix add their own truncations
};

// One subframe per channel over the whole frame, every channel coded on its own.
FramePlan WholeFrame(std::mt19937& rng, const Writer& w, uint32_t channels, uint32_t busy) {
  FramePlan plan;
  SubframePlan sub;
  sub.length = w.frameLength();
  sub.mask = (1u << channels) - 1;
  sub.quantV = StepFor(w.frameLength());
  for (uint32_t c = 0; c < channels; ++c) {
    sub.ch[c].q = Values(rng, w.frameLength(), busy);
    sub.ch[c].scale = Scales(rng, w.layout().bands[0].count);
    sub.ch[c].scaleStep = 1 + c % 4;
  }
  if (channels > 1) sub.pass[0].push_back({sub.mask, WmaDecProTransform::None, {}, {}});
  plan.subframes.push_back(sub);
  return plan;
}

// Subframe `start`, `length` of channels `mask`, each channel coded with fresh values and factors.
SubframePlan Coded(std::mt19937& rng, const Writer& w, uint32_t start, uint32_t length, uint32_t mask) {
  SubframePlan sub;
  sub.start = start, sub.length = length, sub.mask = mask;
  sub.quantV = StepFor(length);
  const uint32_t index = uint32_t(std::countr_zero(w.frameLength() / length));
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    sub.ch[c].q = Values(rng, length, length / 16);
    sub.ch[c].scale = Scales(rng, w.layout().bands[index].count);
    sub.ch[c].scaleStep = 2;
    sub.ch[c].table = c & 1;
  });
  return sub;
}

std::vector<StreamPlan> Streams() {
  std::vector<StreamPlan> streams;
  std::mt19937 rng(7);
  {
    // Mono, one subframe a frame; the second frame reuses its factors, the third changes them.
    StreamPlan s{"mono, whole frames", ProFormat(1, 4, 0), {}, 1};
    Writer w(s.format);
    for (int k = 0; k < 3; ++k) s.frames.push_back(WholeFrame(rng, w, 1, 96));
    s.frames[1].subframes[0].ch[0].sendScale = false;
    s.frames[1].subframes[0].ch[0].scale = s.frames[0].subframes[0].ch[0].scale;
    s.frames[2].subframes[0].ch[0].scale[3] += 9;
    s.frames[2].subframes[0].countVector = true;
    s.frames[2].subframes[0].ch[0].vectorGroups = 5;
    // A count of 0 sent: the run-level code starts at the first coefficient.
    s.frames[1].subframes[0].countVector = true;
    s.frames[1].subframes[0].ch[0].vectorGroups = 0;
    streams.push_back(s);
  }
  {
    // Stereo tilings of four lengths, channels apart and together; mid/side with bands off, and a rotation.
    StreamPlan s{"stereo, tiles of four lengths", ProFormat(2, 3, Subframes(8)), {}, 2};
    Writer w(s.format);
    FramePlan a;
    a.subframes = {Coded(rng, w, 0, 1024, 1), Coded(rng, w, 0, 2048, 2), Coded(rng, w, 1024, 512, 1),
                   Coded(rng, w, 1536, 256, 1), Coded(rng, w, 1792, 256, 1)};
    FramePlan b;
    b.sharedLayout = true;
    b.subframes = {Coded(rng, w, 0, 512, 3), Coded(rng, w, 512, 512, 3), Coded(rng, w, 1024, 1024, 3)};
    std::vector<bool> flags(w.layout().bands[2].count, true);
    flags[3] = flags[7] = false;
    b.subframes[0].pass[0] = {{3, WmaDecProTransform::MidSide, {}, flags}};
    b.subframes[1].pass[0] = {{3, WmaDecProTransform::Rotation, {21, 1, 0}, {}}};
    b.subframes[2].pass[0] = {{3, WmaDecProTransform::MidSide, {}, {}}};
    b.subframes[1].ch[1].q.clear();  // the rotation spreads channel 0 alone
    FramePlan c;
    c.subframes = {Coded(rng, w, 0, 2048, 3)};
    c.subframes[0].pass[0] = {{3, WmaDecProTransform::None, {}, {}}};
    c.subframes[0].ch[0].sendScale = false;
    c.subframes[0].ch[0].scale = {};
    c.subframes[0].ch[1].modifier = 3;
    c.subframes[0].modifierBits = 2;
    // Channel 1 uncoded in two short subframes, then coded twice keeping its factors: they come from the length at
    // which they were coded (the whole frame), not through the short subframes it skipped.
    FramePlan d;
    d.subframes = {Coded(rng, w, 0, 256, 2), Coded(rng, w, 0, 2048, 1), Coded(rng, w, 256, 256, 2),
                   Coded(rng, w, 512, 512, 2), Coded(rng, w, 1024, 1024, 2)};
    d.subframes[0].ch[1].q.clear();
    d.subframes[2].ch[1].q.clear();
    d.subframes[3].ch[1].sendScale = false;
    d.subframes[4].ch[1].sendScale = false;
    s.frames = {a, b, c, d};
    // The subframes that the first frame's layout leaves no choice in still name their factors.
    for (FramePlan& f : s.frames)
      for (SubframePlan& sub : f.subframes)
        for (ChannelPlan& ch : sub.ch)
          if (!ch.q.empty() && ch.scale.empty()) ch.scale = a.subframes[0].ch[0].scale;
    streams.push_back(s);
  }
  {
    // 5.1: two passes of groups (a fixed transform of three, mid/side of two, a rotation of three), the
    // low-frequency channel's cut-off, post-processing matrices that fade into each other, and trims.
    StreamPlan s{"5.1, groups in two passes", ProFormat(6, 0x3F, 0), {}, 6};
    Writer w(s.format);
    for (int k = 0; k < 3; ++k) {
      FramePlan f = WholeFrame(rng, w, 6, 64);
      SubframePlan& sub = f.subframes[0];
      sub.twoPasses = true;
      sub.pass[0] = {{0x07, WmaDecProTransform::Fixed, {}, {}},
                     {0x30, WmaDecProTransform::MidSide, {}, {}},
                     {0x08, WmaDecProTransform::None, {}, {}}};
      sub.pass[1] = {{0x07, WmaDecProTransform::Rotation, {9, 40, 3, 1, 0, 1}, {}},
                     {0x38, WmaDecProTransform::None, {}, {}}};
      sub.ch[3].q[700] = 5;  // above the low-frequency cut-off: cleared
      f.post = k > 0;
      if (f.post) {
        f.postValues.assign(36, 0);
        for (uint32_t c = 0; c < 6; ++c) f.postValues[c * 7] = k == 1 ? 4 : 2;
        f.postValues[1] = 1;
      }
      s.frames.push_back(f);
    }
    s.frames[0].lead = 100;
    s.frames[2].trail = 300;
    s.tolerance = 3;
    streams.push_back(s);
    // The same through the fold-down to stereo.
    s.what = "5.1 folded down to stereo";
    s.format.foldDown = 1;
    s.outChannels = 2;
    s.tolerance = 5;
    streams.push_back(s);
  }
  {
    StreamPlan s{"24-bit mono at 96 kHz, halved frames", ProFormat(1, 4, 4, 96000, 24), {}, 1, 3};
    Writer w(s.format);
    for (int k = 0; k < 2; ++k) s.frames.push_back(WholeFrame(rng, w, 1, 48));
    // The 24-bit escape in the vector code and in the run-level code, in bands 40 dB down.
    for (auto [frame, bin, v] : {std::tuple{0, 6u, 70000}, std::tuple{1, 500u, -90000}}) {
      ChannelPlan& ch = s.frames[size_t(frame)].subframes[0].ch[0];
      ch.q[bin] = v;
      const WmaDecProBandTable& bands = w.layout().bands[0];
      for (uint32_t b = 0; b < bands.count; ++b)
        if (bands.edge[b] <= bin && bin < bands.edge[b + 1]) ch.scale[b] -= 40;
    }
    streams.push_back(s);
  }
  return streams;
}

// The engine's own normalisation counts the magnitude, not the complement, and gives 31 for 0; its product of
// two 32-bit values keeps the low word.
TEST(WmaPro, OperatorsThatDepartFromTheCommonOnes) {
  for (auto [x, shift] : {std::pair{0, 31}, std::pair{1, 30}, std::pair{-1, 30}, std::pair{-0x40000000, 0},
                          std::pair{-0x3FFFFFFF, 1}, std::pair{INT32_MIN, 0}, std::pair{INT32_MAX, 0}}) {
    EXPECT_EQ(BasicOpNormL(x), shift) << x;
  }
  EXPECT_EQ(BasicOpLMult0(0x10000, 0x10000), 0);  // 2^32
  EXPECT_EQ(BasicOpLMult0(INT32_MAX, 2), -2);
  EXPECT_EQ(BasicOpLMult0(-3, 100000), -300000);
}

TEST(WmaPro, StreamsRoundTripToThePcmOfTheirFrames) {
  std::vector<uint8_t> all;  // every stream's PCM, little-endian
  for (const StreamPlan& s : Streams()) {
    Writer w(s.format);
    std::vector<BitWriter> frames;
    for (const FramePlan& f : s.frames) frames.push_back(w.Frame(f));
    Decoder d(s.format);
    ASSERT_EQ(d.open, S_OK) << s.what;
    std::vector<int16_t> pcm;
    EXPECT_EQ(d.Stream(Packets(s.format, frames), &pcm), 0) << s.what;
    Reference ref(s.format, w.layout(), w.frameLength());
    const bool mixing = d.state().mixing;
    std::vector<int16_t> expected =
        Expected(s.format, ref, s.frames, mixing ? &d.state().matrix : nullptr, s.outChannels);
    int peak = 0;
    for (int16_t v : expected) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 200) << s.what;
    EXPECT_LE(MaxDifference(pcm, expected), s.tolerance) << s.what << ", peak " << peak;
    for (int16_t v : pcm) all.push_back(uint8_t(v)), all.push_back(uint8_t(uint16_t(v) >> 8));
    // The same frames packed across small packets, several in one and one over several, decode alike.
    // The frame buffer holds two packets, and a frame may begin anywhere in the first.
    size_t largest = 0;
    for (const BitWriter& frame : frames) largest = std::max(largest, frame.bytes.size());
    WmaDecFormat small = s.format;
    small.blockAlign = uint16_t(std::max<size_t>(700, largest * 2 / 3 + 64));
    Decoder packed(small);
    std::vector<int16_t> again;
    EXPECT_EQ(packed.Stream(PackedPackets(small, frames), &again), 0) << s.what;
    EXPECT_EQ(again, pcm) << s.what;
  }
  // The same bytes on every processor.
  EXPECT_EQ(testing::Md5Hex(all), "557e1096f59b7534df9d86bd008ce51b");
}

// A low-frequency channel alone (mask bit 3): its coefficients up to the cut-off bin (WmaProSetup checks where
// that lies) are kept, and those above it dropped, large ones included.
TEST(WmaPro, TheLowFrequencyChannelKeepsTheBinsUpToItsCutoff) {
  std::mt19937 rng(17);
  const WmaDecFormat f = ProFormat(1, 8, 0);
  Writer w(f);
  const uint32_t cutoff = w.layout().lfeCutoff[0];
  std::vector<FramePlan> plans;
  for (int k = 0; k < 3; ++k) {
    plans.push_back(WholeFrame(rng, w, 1, cutoff + 8));
    std::vector<int32_t>& q = plans.back().subframes[0].ch[0].q;
    q[cutoff] = 400 - 300 * k, q[cutoff + 1] = -300, q[cutoff + 2] = 250;
  }
  std::vector<BitWriter> frames;
  for (const FramePlan& p : plans) frames.push_back(w.Frame(p));
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  ASSERT_EQ(d.state().pro->layout.lfe, 0u);
  std::vector<int16_t> pcm;
  EXPECT_EQ(d.Stream(Packets(f, frames), &pcm), 0);
  Reference ref(f, w.layout(), w.frameLength());
  const std::vector<int16_t> expected = Expected(f, ref, plans, nullptr, 1);
  int peak = 0;
  for (int16_t v : expected) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 100);
  EXPECT_LE(MaxDifference(pcm, expected), 2);
}

// Three channels: a fixed transform with some bands off, which pass as they are; a band far below the channel's
// largest factor, which keeps its gain however small; a subframe that counts its vector groups, then one that does
// not, whose vector code ends by its own rule.
TEST(WmaPro, GroupBandsOffVectorCountsAndDeepBands) {
  std::mt19937 rng(19);
  const WmaDecFormat f = ProFormat(3, 7, 0);
  Writer w(f);
  const uint32_t bands = w.layout().bands[0].count;
  std::vector<FramePlan> plans;
  for (int k = 0; k < 3; ++k) {
    FramePlan plan = WholeFrame(rng, w, 3, 48);
    SubframePlan& sub = plan.subframes[0];
    std::vector<bool> on(bands, true);
    on[2] = on[5] = on[6] = false;
    sub.pass[0] = {{7, WmaDecProTransform::Fixed, {}, on}};
    sub.countVector = k == 0;
    for (uint32_t c = 0; c < 3; ++c) sub.ch[c].vectorGroups = 6 + c;
    plans.push_back(plan);
  }
  ChannelPlan& deep = plans[0].subframes[0].ch[0];
  ASSERT_EQ(deep.scaleStep, 1u);
  // Band 6, which the transform leaves alone, 125 dB down: its escape keeps below a hundredth of a unit, where a
  // gain limited to 60 dB below the step would play it at some 20.
  const uint32_t band = 6, bin = w.layout().bands[0].edge[band];
  const int32_t factors[] = {45, -15, -75, -15, 45};  // differences of at most 60
  std::copy(factors, factors + 5, deep.scale.begin() + band - 2);
  deep.q[bin] = 20000;
  std::vector<BitWriter> frames;
  for (const FramePlan& p : plans) frames.push_back(w.Frame(p));
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  std::vector<int16_t> pcm;
  EXPECT_EQ(d.Stream(Packets(f, frames), &pcm), 0);
  Reference ref(f, w.layout(), w.frameLength());
  const std::vector<int16_t> expected = Expected(f, ref, plans, nullptr, 3);
  int peak = 0;
  for (int16_t v : expected) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 200);
  EXPECT_LE(MaxDifference(pcm, expected), 2);
}

// A stream of `count` frames from `make`, with frame `bad` spoilt by `spoil`; every packet may restart.
struct Spoilt {
  const char* what;
  WmaDecFormat format;
  std::function<void(FramePlan&)> spoil;
};

TEST(WmaPro, CorruptFramesAreDroppedAndTheNextDecodes) {
  std::mt19937 rng(3);
  const Spoilt cases[] = {
      {"a coefficient past the subframe", ProFormat(1, 4, 0), [](FramePlan& f) { f.subframes[0].ch[0].badRun = 1; }},
      {"a scale-factor change past the bands", ProFormat(1, 4, 0),
       [](FramePlan& f) {
         f.subframes[0].ch[0].badScaleRun = 1;
         f.subframes[0].ch[0].sendScale = true;
       }},
      {"trims longer than the frame", ProFormat(1, 4, 0),
       [](FramePlan& f) {
         f.lead = 1500;
         f.trail = 600;
       }},
      {"a fixed transform of seven channels", ProFormat(8, 0x63F, 0),
       [](FramePlan& f) {
         f.subframes[0].pass[0] = {{0x7F, WmaDecProTransform::Fixed, {}, {}}, {0x80, WmaDecProTransform::None, {}, {}}};
       }},
  };
  for (const Spoilt& c : cases) {
    Writer w(c.format);
    std::vector<FramePlan> plans;
    for (int k = 0; k < 4; ++k) plans.push_back(WholeFrame(rng, w, c.format.channels, 32));
    // Frame 2 changes its factors, so that a change can go wrong.
    plans[2].subframes[0].ch[0].scale[0] += 1;
    c.spoil(plans[2]);
    std::vector<BitWriter> frames;
    for (const FramePlan& f : plans) frames.push_back(w.Frame(f));
    Decoder d(c.format);
    ASSERT_EQ(d.open, S_OK) << c.what;
    std::vector<int16_t> pcm;
    EXPECT_EQ(d.Stream(Packets(c.format, frames, true), &pcm), 1) << c.what;
    EXPECT_EQ(pcm.size(), 3u * w.frameLength() * c.format.channels) << c.what;
  }
}

TEST(WmaPro, OpenNeedsTheCodeTables) {
  const WmaDecFormat f = ProFormat(2, 3, 0);
  {
    Decoder d(f, nullptr);
    EXPECT_EQ(d.open, CodecErrUnsupported);
  }
  {
    // A frame of 16384 samples would need a transform of that size.
    Decoder d(ProFormat(2, 3, 2 | Subframes(8), 192000));
    EXPECT_EQ(d.open, CodecErrUnsupported);
  }
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  StreamDescription sd = {};
  ASSERT_EQ(kWmaDecOps.getParam(d.handle, CodecParamStreamDescription, &sd, sizeof sd, nullptr), S_OK);
  EXPECT_STREQ(sd.profileText, "WMA9 Pro");
  for (int successes = 0; successes < 16; ++successes) {
    testing::FailAllocationsAfter(successes);
    Decoder failing(f);
    testing::AllowAllocations();
    if (failing.open == S_OK) break;
    EXPECT_EQ(failing.open, E_OUTOFMEMORY);
  }
}

// A mono frame of one lossless subframe: raw values, or a first-order prediction with a level multiplier.
TEST(WmaPro, LosslessSubframes) {
  const WmaDecFormat f = ProFormat(1, 4, 0);
  Decoder d(f);
  ASSERT_EQ(d.open, S_OK);
  const uint32_t n = 2048;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(-3000, 3000);
  std::vector<int64_t> before(n, 0);  // the previous frame's values
  for (bool raw : {true, false}) {
    BitWriter w;
    w.Put(0, 1);    // no trims
    w.Put(0, 1);    // no extension
    w.Put(1, 1);    // lossless
    w.Put(0, 1);    // the bit that must be 0
    w.Put(raw, 1);  // raw values
    w.Put(1, 1);    // channel 0 coded
    std::vector<int64_t> x(n);
    const int32_t slope = 40, multiplier = 3;
    if (raw) {
      for (uint32_t k = 0; k < n; ++k) x[k] = value(rng), w.Put(uint32_t(x[k]) & 0xFFFF, 16);
    } else {
      w.Put(slope, 6), w.Put(multiplier - 1, 8);
      w.Put(4, 5);  // Rice parameter
      x[0] = value(rng);
      w.Put(uint32_t(x[0]) & 0x1FFFF, 17);
      for (uint32_t k = 1; k < n; ++k) {
        x[k] = k % 37;
        w.Put((1u << (x[k] >> 4)) - 1, uint32_t(x[k] >> 4)), w.Put(0, 1), w.Put(uint32_t(x[k]) & 15, 4);
      }
    }
    w.Put(1, 1), w.Put(0, 1);  // the frame's close
    WmaDecState& s = d.state();
    s.frameReader = BitReader{};
    BitReaderInit(s.frameReader, w.bytes.data(), uint32_t(w.bytes.size()));
    s.frameReader.bitsLeft = int32_t(w.bits);
    std::vector<int16_t> out(n);
    uint32_t written = 0;
    ASSERT_EQ(WmaDecProDecodeFrame(s, reinterpret_cast<uint8_t*>(out.data()), &written), S_OK);
    ASSERT_EQ(written, n * 2);
    if (raw) {
      for (int64_t& v : x) v *= 2;  // raw values are kept doubled
    } else {
      for (int64_t& v : x) v *= multiplier;
      for (uint32_t k = 0; k + 1 < n; ++k) x[k + 1] += (slope * x[k] + 32) >> 6;
      std::reverse(x.begin(), x.end());
    }
    // Subframes are written half a frame on, behind the previous frame's tail.
    auto pcm = [](int64_t v) { return std::clamp<int64_t>((v + 2) >> 2, -32768, 32767); };
    for (uint32_t k = 0; k < n / 2; ++k) {
      ASSERT_EQ(out[k], pcm(before[n / 2 + k])) << raw << " " << k;
      ASSERT_EQ(out[n / 2 + k], pcm(x[k])) << raw << " " << k;
    }
    before = x;
  }
}

TEST(WmaPro, ResetForgetsTheFramesBefore) {
  std::mt19937 rng(11);
  const WmaDecFormat f = ProFormat(2, 3, 0);
  Writer w(f);
  std::vector<FramePlan> plans;
  for (int k = 0; k < 4; ++k) plans.push_back(WholeFrame(rng, w, 2, 40));
  // Frame 1, which the reset discards, changes no scale factor.
  for (uint32_t c = 0; c < 2; ++c) plans[1].subframes[0].ch[c].scale = plans[0].subframes[0].ch[c].scale;
  plans[1].post = plans[2].post = true;
  plans[1].postValues = plans[2].postValues = {4, 1, 0, 4};
  std::vector<BitWriter> frames;
  for (const FramePlan& p : plans) frames.push_back(w.Frame(p));
  const std::vector<Bytes> packets = Packets(f, frames, true);
  Decoder d(f);
  std::vector<int16_t> before, after;
  d.Stream({packets[0], packets[1]}, &before);
  ASSERT_EQ(kWmaDecOps.reset(d.handle, 0), S_OK);
  d.Stream({packets[2], packets[3]}, &after);
  // The reference forgets the overlap and the post-processing matrix as well.
  Reference ref(f, w.layout(), w.frameLength());
  Expected(f, ref, {plans[0]}, nullptr, 2);
  ref.Forget();
  EXPECT_LE(MaxDifference(after, Expected(f, ref, {plans[2], plans[3]}, nullptr, 2)), 2);
}

// One coded channel in a lossless subframe of `length` values from the start of a frame of twice that, its
// predictor on with `order` taps and a shift of `shift`; the channel's samples hold three runs of `length`.
struct LosslessSubframe {
  LosslessSubframe(uint32_t length, uint32_t order, uint32_t shift) : samples(3 * length), tile{0, length, 1} {
    s.frameLength = 2 * length;
    s.mixedInputs = 1;
    e.channel = MakeArrayOnHeap<WmaDecProChannel>(1);
    if (e.channel != nullptr) e.channel[0].samples = samples.data(), e.channel[0].coded = true;
    sub.tile = &tile;
    sub.channelCount = 1;
    sub.lossless = true;
    sub.predictorOn = true;
    sub.predictorOrder = order;
    sub.predictorShift = shift;
  }
  WmaDecState s = {};
  WmaDecProEngine e = {};
  std::vector<int32_t> samples;
  const WmaDecTile tile;
  WmaDecProSubframe sub = {};
};

// A lossless subframe's values with the predictor on: its coefficients first, each of precision + shift bits and
// signed, then the Rice parameter k (5 bits), a first subframe's first value in bits + 1 signed bits, and each
// further value as q ones, a zero and k bits: q 2^k plus those bits.
TEST(WmaPro, LosslessValuesTakeTheSentPredictorFirst) {
  constexpr uint32_t kLength = 4, kOrder = 3, kPrecision = 4, kShift = 3, kWidth = kPrecision + kShift;
  const int32_t coefficients[kOrder] = {-5, 17, -64};
  const uint32_t values[kLength - 1] = {13, 0, 42};
  constexpr uint32_t kRice = 3;
  BitWriter w;
  for (int32_t c : coefficients) w.Put(uint32_t(c) & ((1u << kWidth) - 1), kWidth);
  w.Put(kRice, 5);
  w.Put(uint32_t(-1234) & 0x1FFFF, 17);
  for (uint32_t v : values) {
    for (uint32_t q = v >> kRice; q > 0; --q) w.Put(1, 1);
    w.Put(0, 1), w.Put(v & ((1u << kRice) - 1), kRice);
  }
  LosslessSubframe f(kLength, kOrder, kShift);
  ASSERT_NE(f.e.channel, nullptr);
  f.s.bitsPerSample = 16;
  f.e.channel[0].firstSubframe = true;
  f.sub.predictorPrecision = kPrecision;
  BitReader r;
  BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
  r.bitsLeft = int32_t(w.bits);
  ASSERT_EQ(WmaDecProLosslessValues(r, f.s, f.e, f.sub), S_OK);
  EXPECT_EQ(r.bitsLeft, 0);
  for (uint32_t k = 0; k < kOrder; ++k) EXPECT_EQ(f.e.channel[0].predictor[k], coefficients[k]) << k;
  const int32_t* x = WmaDecProRun(f.s, f.e.channel[0], f.tile);
  EXPECT_EQ(std::vector<int32_t>(x, x + kLength), (std::vector<int32_t>{-1234, 13, 0, 42}));
}

// A lossless subframe with extended predictors: the first `order` values are integrated (v1 += v0, then
// vi += 2 vi-1 - vi-2), each later one gains (sum c_i v_k-1-i) >> shift, each value first times the level
// multiplier; then the run is reversed in place.
TEST(WmaPro, LosslessPredictionIntegratesTheFirstValuesThenPredicts) {
  constexpr uint32_t kLength = 10, kOrder = 4, kShift = 3;
  const int32_t coded[kLength] = {3, -1, 4, 1, -5, 9, 2, -6, 5, 3};
  const int32_t coefficients[kOrder] = {7, -3, 2, 1};
  LosslessSubframe f(kLength, kOrder, kShift);
  ASSERT_NE(f.e.channel, nullptr);
  f.s.extendedPredictors = true;
  std::copy(coefficients, coefficients + kOrder, f.e.channel[0].predictor);
  f.sub.levelMultiplier = 2;
  std::vector<int32_t>& samples = f.samples;
  std::vector<int64_t> v(kLength);
  for (uint32_t k = 0; k < kLength; ++k) samples[kLength + k] = coded[k], v[k] = 2 * coded[k];
  v[1] += v[0];
  for (uint32_t k = 2; k < kOrder; ++k) v[k] += 2 * v[k - 1] - v[k - 2];
  for (uint32_t k = kOrder; k < kLength; ++k) {
    int64_t sum = 0;
    for (uint32_t i = 0; i < kOrder; ++i) sum += coefficients[i] * v[k - 1 - i];
    v[k] += int64_t(std::floor(double(sum) / (1 << kShift)));
  }
  WmaDecProReconstructLossless(f.s, f.e, f.sub);
  for (uint32_t k = 0; k < kLength; ++k) EXPECT_EQ(samples[kLength + k], v[kLength - 1 - k]) << k;
}

}  // namespace
}  // namespace zkaudec::wma::pro
