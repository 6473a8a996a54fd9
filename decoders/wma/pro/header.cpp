// The 9 Professional frame header (tiling, post-processing matrix, trims) and subframe header (channel groups
// and their transforms, quantisation step, scale-factor modifiers and scale factors).
#include "decoders/wma/pro/stages.h"

#include "common/basic_op.h"
#include "decoders/wma/fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zkaudec::wma::pro {
namespace {

constexpr int16_t kHalfRoot2 = 23170;  // 1/sqrt(2) in Q15
constexpr int32_t kScaleStart = 45;    // the first scale factor, in scale-factor steps, before its difference
constexpr int32_t kScaleOffset = 60;   // the bias of a coded scale-factor difference
constexpr uint32_t kRotationCodeBits = 6;
constexpr int32_t kStepPerSampleBit = 90;  // the base quantisation step in dB, per 16 bits of sample width
constexpr int32_t kPostUnit = -4096;       // a coded post-processing value v stands for -v / 4
constexpr uint32_t kSurround51 = 0x3F;     // front left, right, centre, low frequency, back left, right
// Advanced options that leave lossless subframes out of 9 Professional frames.
constexpr uint32_t kCodingModeMask = 0xE000, kNoLosslessA = 0x2000, kNoLosslessB = 0x4000;
constexpr uint32_t kMaxFixedGroup = 6;

constexpr double kPi = 3.14159265358979323846;

constexpr double Sine(double x) {
  double sum = 0, term = x;
  for (int k = 1; k < 40; k += 2) {
    sum += term;
    term *= -x * x / ((k + 1) * (k + 2));
  }
  return sum;
}

constexpr int16_t WmaDecQ15Scale(double v) {
  const double y = 32768 * v;
  return y >= 32767 ? 32767 : y <= -32768 ? -32768 : int16_t(y);
}

// Rotation code k: sin(k pi / 64) and -cos(k pi / 64) in Q15, truncated.
struct Rotation {
  int16_t sine;
  int16_t negCosine;
};
constexpr std::array<Rotation, 64> WmaDecRotationParams = [] {
  std::array<Rotation, 64> t{};
  for (int k = 0; k < 64; ++k)
    t[size_t(k)] = {WmaDecQ15Scale(Sine(k * kPi / 64)), WmaDecQ15Scale(-Sine(kPi / 2 - k * kPi / 64))};
  return t;
}();
static_assert(WmaDecRotationParams[0].sine == 0 && WmaDecRotationParams[0].negCosine == -32768);
static_assert(WmaDecRotationParams[32].sine == 32767 && WmaDecRotationParams[32].negCosine == 0);
static_assert(WmaDecRotationParams[16].sine == kHalfRoot2);

// The fixed transforms of groups of three to six channels, Q15, row by row.
constexpr int16_t kFixed3[3][3] = {{18944, 23168, 13440}, {18944, -23168, 13440}, {18944, 0, -26752}};
constexpr int16_t kFixed4[4][4] = {{16384, 21376, 16384, 8832},
                                   {16384, 8832, -16384, -21376},
                                   {16384, -8832, -16384, 21376},
                                   {16384, -21376, 16384, -8832}};
constexpr int16_t kFixed5[5][5] = {{14592, 19712, 16768, 12160, 6400},
                                   {14592, 12160, -6400, -19712, -16768},
                                   {14592, 0, -20736, 0, 20736},
                                   {14592, -12160, -6400, 19712, -16768},
                                   {14592, -19712, 16768, -12160, 6400}};
constexpr int16_t kFixed6[6][6] = {
    {13440, 18304, 16384, 13440, 9472, 4864},   {13440, 13440, 0, -13440, -18944, -13440},
    {13440, 4864, -16384, -13440, 9472, 18304}, {13440, -4864, -16384, 13440, 9472, -18304},
    {13440, -13440, 0, 13440, -18944, 13440},   {13440, -18304, 16384, -13440, 9472, -4864}};

template <size_t n>
void CopyMatrix(const int16_t (&from)[n][n], int16_t (&to)[kMaxChannels][kMaxChannels]) {
  for (size_t i = 0; i < n; ++i) std::copy(from[i], from[i] + n, to[i]);
}

void WmaDecProPostMatrix(BitReader& r, const WmaDecState& s, WmaDecProPost& post) {
  // The old matrix is set aside before anything is read, so post holds both this frame's and the
  // last one's. A mono stream spends no bit here. With the first bit clear, current keeps its old
  // content, and on alone tells that it is not in use.
  post.previousOn = post.on;
  std::memcpy(post.previous, post.current, sizeof post.current);
  post.on = s.channels > 1 && WmaDecReadBit(r);
  if (!post.on) return;
  std::memset(post.current, 0, sizeof post.current);
  const uint32_t n = s.channels;
  if (WmaDecReadBit(r)) {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) post.current[i][j] = Wrap16(int32_t(WmaDecReadBits(r, 4)) * kPostUnit);
  } else if (n == 6 && s.streamMask == kSurround51) {
    // Five channels pass, and the centre takes half of front left and right.
    for (uint32_t c : {0u, 1u, 3u, 4u, 5u}) post.current[c][c] = 32767;
    // current[2][2] stays at the 0 set above, so the centre's own signal is not used.
    post.current[2][0] = post.current[2][1] = 16384;
  } else {
    post.on = false;
  }
}

// Lossless subframes carry their predictor instead of channel transforms and scale factors.
Result ReadLosslessFields(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, WmaDecProSubframe& sub) {
  if (WmaDecReadBit(r)) return CodecErrBadData;
  sub.raw = WmaDecReadBit(r);
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) { e.channel[c].coded = WmaDecReadBit(r); });
  sub.predictorOn = false;
  if (s.extendedPredictors) {
    sub.predictorOn = WmaDecReadBit(r);
    if (sub.predictorOn) {
      sub.predictorOrder = WmaDecReadBits(r, 5) + 1;
      sub.predictorShift = WmaDecReadBits(r, 4);
      sub.predictorPrecision = WmaDecReadBits(r, 3) + 1;
      if (sub.predictorShift > 12) return CodecErrBadData;
    }
  } else if (!sub.raw) {
    WmaDecForEachChannel(sub.tile->channelMask,
                         [&](uint32_t c) { e.channel[c].slope = int32_t(WmaDecReadBits(r, 6)); });
  }
  sub.levelMultiplier = sub.raw ? 1 : int32_t(WmaDecReadBits(r, 8) + 1);
  return r.bitsLeft < 0 ? CodecErrNeedInput : S_OK;
}

// Builds the rotation of a custom group from its codes and signs.
void WmaDecProRotationMatrix(BitReader& r, WmaDecProGroup& g) {
  const uint32_t n = g.count;
  // One code per pair of channels: three for n = 3. The codes must be held because the stream puts
  // them all ahead of the signs, which the matrix needs first.
  uint8_t codes[kMaxChannels * (kMaxChannels - 1) / 2];
  for (uint32_t k = 0; k < n * (n - 1) / 2; ++k) codes[k] = uint8_t(WmaDecReadBits(r, kRotationCodeBits));
  std::memset(g.matrix, 0, sizeof g.matrix);
  for (uint32_t i = 0; i < n; ++i) g.matrix[i][i] = WmaDecReadBit(r) ? 32767 : -32768;
  uint32_t next = 0;
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t x = 0; x < i; ++x) {
      const Rotation rot = WmaDecRotationParams[codes[next++]];
      // Before step i, the rows x < i are zero from column i on and row i holds only its diagonal,
      // so columns past i are zero in both rows and can be left out.
      for (uint32_t j = 0; j <= i; ++j) {
        // Both old values are taken before either row changes. Code 0 (sine 0, negCosine -32768)
        // turns the pair into minus row i and row x, a swap with one sign changed. The sum needs
        // 64 bits, since two products of 2^30 add up to 2^31.
        const int32_t a = g.matrix[x][j], b = g.matrix[i][j];
        g.matrix[x][j] = Wrap16((int64_t(rot.sine) * a + int64_t(rot.negCosine) * b) >> 15);
        g.matrix[i][j] = Wrap16((-int64_t(rot.negCosine) * a + int64_t(rot.sine) * b) >> 15);
      }
    }
  }
}

// Pairs and larger groups give the bits different meanings: 0, 10 and 11 are MidSide, None and
// Rotation for two channels, but None, Fixed and Rotation for more. A single channel reads
// nothing.
Result ReadGroupTransform(BitReader& r, WmaDecProGroup& g) {
  const uint32_t n = g.count;
  if (n == 1) {
    g.type = WmaDecProTransform::None;
  } else if (n == 2) {
    g.type = !WmaDecReadBit(r)  ? WmaDecProTransform::MidSide
             : WmaDecReadBit(r) ? WmaDecProTransform::Rotation
                                : WmaDecProTransform::None;
  } else {
    g.type = !WmaDecReadBit(r)  ? WmaDecProTransform::None
             : WmaDecReadBit(r) ? WmaDecProTransform::Rotation
                                : WmaDecProTransform::Fixed;
  }
  switch (g.type) {
    case WmaDecProTransform::MidSide:
      std::memset(g.matrix, 0, sizeof g.matrix);
      // Rows are outputs and columns inputs: the first output is (a - b) / sqrt(2), the second (a
      // + b) / sqrt(2). ApplyGroup uses these entries only when the stream has more than two
      // channels.
      g.matrix[0][0] = g.matrix[1][0] = g.matrix[1][1] = kHalfRoot2;
      g.matrix[0][1] = -kHalfRoot2;
      break;
    case WmaDecProTransform::Fixed:
      // No fixed transform is defined for seven or eight channels.
      if (n > kMaxFixedGroup) return CodecErrBadData;
      if (n == 3) CopyMatrix(kFixed3, g.matrix);
      if (n == 4) CopyMatrix(kFixed4, g.matrix);
      if (n == 5) CopyMatrix(kFixed5, g.matrix);
      if (n == 6) CopyMatrix(kFixed6, g.matrix);
      break;
    case WmaDecProTransform::Rotation:
      WmaDecProRotationMatrix(r, g);
      break;
    case WmaDecProTransform::None:
      break;
  }
  return S_OK;
}

Result WmaDecProChannelGroups(BitReader& r, const WmaDecProBandTable& bands, WmaDecProSubframe& sub) {
  const uint32_t mask = sub.tile->channelMask;
  sub.groupCount[0] = sub.groupCount[1] = 0;
  if (sub.channelCount == 1) {
    sub.passes = 1;
    WmaDecProGroup& g = sub.group[sub.groupCount[0]++];
    g.mask = mask;
    g.count = 1;
    g.type = WmaDecProTransform::None;
    std::fill(g.bandOn, g.bandOn + kMaxBands, true);
    return S_OK;
  }
  sub.passes = WmaDecReadBit(r) ? 2 : 1;
  for (uint32_t pass = 0; pass < sub.passes; ++pass) {
    uint32_t remaining = mask;
    // Each turn takes at least one channel out of remaining, so the loop ends and a pass needs no
    // more than one slot per channel. The second pass starts at slot kMaxChannels.
    while (remaining != 0) {
      if (r.bitsLeft < 0) return CodecErrNeedInput;
      WmaDecProGroup& g = sub.group[pass * kMaxChannels + sub.groupCount[pass]++];
      g.mask = remaining;
      // Only three or more remaining channels need a mask, one bit each. The last one or two form
      // a group without it: with five left and three picked, the other two follow with no mask
      // bits.
      if (std::popcount(remaining) > 2) {
        g.mask = 0;
        WmaDecForEachChannel(remaining, [&](uint32_t c) { g.mask |= uint32_t(WmaDecReadBit(r)) << c; });
        if (g.mask == 0) return CodecErrBadData;
      }
      remaining &= ~g.mask;
      g.count = uint32_t(std::popcount(g.mask));
      if (Result result = ReadGroupTransform(r, g); result != S_OK) return result;
      const bool allOn = g.type == WmaDecProTransform::None || WmaDecReadBit(r);
      for (uint32_t b = 0; b < bands.count; ++b) g.bandOn[b] = allOn || WmaDecReadBit(r);
      // In the first of two passes a bit follows each group, the last included, and a clear one
      // ends the pass early. Channels still remaining then go through that pass unchanged.
      if (sub.passes == 2 && pass == 0 && !WmaDecReadBit(r)) break;
    }
  }
  return S_OK;
}

Result WmaDecProQuantStep(BitReader& r, const WmaDecState& s, WmaDecProSubframe& sub) {
  const int32_t v = WmaDecSignExtend(WmaDecReadBits(r, 6), 6);
  // For 16-bit samples the base is 90. v = 31 with extensions 31 and 4 gives 90 + 31 + 35 = 156; v
  // = -32 with extension 0 gives 58.
  int32_t step = v + kStepPerSampleBit * int32_t(s.bitsPerSample) / 16;
  if (v == 31 || v == -32) {
    uint32_t extension;
    do {
      extension = WmaDecReadBits(r, 5);
      step += v == 31 ? int32_t(extension) : -int32_t(extension);
    } while (extension == 31 && r.bitsLeft >= 0);
  }
  sub.quantStep = Wrap16(step);
  // Shortage is tested first, so that a step spoilt by missing bits is reported as
  // CodecErrNeedInput and not as bad data.
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  return sub.quantStep < 1 ? CodecErrBadData : S_OK;
}

// Changes to the previous factors, as runs and levels.
Result ReadScaleChanges(BitReader& r, const WmaDecHuffTable& code, uint32_t bands, int32_t* scale) {
  // Symbol 1 ends the list, 0 is an escape with explicit level and run, and the others pack both:
  // 67 is level 2 after a run of 3. position grows with each change, so the list can't go on past
  // the last band.
  uint32_t position = 0;
  for (;;) {
    if (r.bitsLeft < 0) return CodecErrNeedInput;
    const uint32_t symbol = WmaDecHuffDecode(r, code);
    if (symbol == 1) return S_OK;
    uint32_t level, run;
    if (symbol == 0) {
      level = WmaDecReadBits(r, 8);
      run = WmaDecReadBits(r, 5);
    } else {
      level = symbol >> 5;
      run = symbol & 31;
    }
    const bool positive = WmaDecReadBit(r);
    position += run;
    if (position >= bands) return CodecErrBadData;
    scale[position] = Wrap32(int64_t(scale[position]) + (positive ? int32_t(level) : -int32_t(level)));
    ++position;
  }
}

Result WmaDecProScaleFactors(BitReader& r, const WmaDecProEngine& e, WmaDecProChannel& ch,
                             const WmaDecProSubframe& sub) {
  const uint32_t bands = e.layout.bands[sub.lengthIndex].count;
  const bool coded = ch.firstSubframe || WmaDecReadBit(r);
  if (!coded) return S_OK;
  if (ch.scaleRead) return ReadScaleChanges(r, e.tables->scaleFactorRunLevel, bands, ch.scale);
  // A full set: the step is 1 to 4 and each factor is a running sum. With step 2 the sum starts at
  // 45 / 2 = 22, and a symbol of 63 makes the first factor 22 + 3 = 25. ReadScaleChanges leaves
  // scaleStep alone, so later changes count in these units.
  ch.scaleStep = WmaDecReadBits(r, 2) + 1;
  int32_t value = kScaleStart / int32_t(ch.scaleStep);
  for (uint32_t b = 0; b < bands; ++b) {
    value += int32_t(WmaDecHuffDecode(r, e.tables->scaleFactor)) - kScaleOffset;
    ch.scale[b] = value;
  }
  ch.scaleRead = true;
  return S_OK;
}

// The factors of the length at which they were coded, carried to the current length.
void ResampleScaleFactors(const WmaDecProLayout& layout, WmaDecProChannel& ch, uint32_t index) {
  if (ch.scaleIndex != index) {
    // The map is indexed by the current length first and gives, for each of its bands, the band to
    // copy from. The copy goes through resampled because a factor may be needed again after its
    // own slot is overwritten.
    const uint8_t* map = layout.mapping[index][ch.scaleIndex];
    int32_t resampled[kMaxBands];
    for (uint32_t b = 0; b < layout.bands[index].count; ++b) resampled[b] = ch.scale[map[b]];
    std::copy(resampled, resampled + layout.bands[index].count, ch.scale);
    ch.scaleIndex = index;
  }
}

}  // namespace

Result WmaDecProFrameHeader(BitReader& r, const WmaDecState& s, WmaDecProEngine& e) {
  for (uint32_t c = 0; c < s.channels; ++c) e.channel[c].firstSubframe = true;
  if (s.lengthPrefix) BitReaderSkip(r, s.offsetBits);
  if (Result result = WmaDecProTiles(r, s, WmaDecLengthCode::Pro, e.tiling); result != S_OK) return result;
  WmaDecProPostMatrix(r, s, e.post);
  if (s.byteField) BitReaderSkip(r, 8);
  return WmaDecReadTrims(r, s, e.leadingTrim, e.trailingTrim);
}

Result WmaDecProSubframeHeader(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, WmaDecProSubframe& sub) {
  const uint32_t mask = sub.tile->channelMask;
  sub.channelCount = uint32_t(std::popcount(mask));
  // With both lengths powers of two, the difference of trailing zeros is the number of halvings:
  // 2048 against 512 is 11 - 9 = 2.
  sub.lengthIndex = uint32_t(std::countr_zero(s.frameLength) - std::countr_zero(sub.tile->length));
  // The innermost read comes first: four bits give a width, and a number of that width plus one
  // gives the bits to skip, so width 3 and value 5 skip 6. A non-zero two-bit value skips nothing.
  if (WmaDecReadBit(r) && WmaDecReadBits(r, 2) == 0) BitReaderSkip(r, WmaDecReadBits(r, WmaDecReadBits(r, 4)) + 1);
  sub.lossless = WmaDecReadBit(r);
  if (sub.lossless) {
    const uint32_t mode = s.advancedOptions & kCodingModeMask;
    if (mode == kNoLosslessA || mode == kNoLosslessB) return CodecErrBadData;
    return ReadLosslessFields(r, s, e, sub);
  }
  const WmaDecProBandTable& bands = e.layout.bands[sub.lengthIndex];
  if (Result result = WmaDecProChannelGroups(r, bands, sub); result != S_OK) return result;
  bool anyCoded = false;
  // Each kind of field is stored for all channels before the next kind begins, so the loops over
  // the channels can't be merged into one.
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    ch.coded = WmaDecReadBit(r);
    ch.vectorCounted = false;
    ch.vectorGroups = 0;
    ch.modifier = 0;
    anyCoded |= ch.coded;
    // An uncoded channel keeps its factors at the length at which they were coded.
    if (ch.coded) ResampleScaleFactors(e.layout, ch, sub.lengthIndex);
  });
  if (!anyCoded) return r.bitsLeft < 0 ? CodecErrNeedInput : S_OK;
  if (WmaDecReadBit(r)) {
    // Wide enough for the number of groups of four in the tile: length 512 has 128 groups, and 128
    // needs 8 bits.
    const uint32_t width = uint32_t(std::bit_width((sub.tile->length + 3) / 4));
    WmaDecForEachChannel(mask, [&](uint32_t c) {
      WmaDecProChannel& ch = e.channel[c];
      if (!ch.coded) return;
      ch.vectorCounted = true;
      ch.vectorGroups = WmaDecReadBits(r, width);
    });
  }
  if (Result result = WmaDecProQuantStep(r, s, sub); result != S_OK) return result;
  const uint32_t modifierBits = WmaDecReadBits(r, 3);
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    // The stored number is one less than the modifier, so width 3 and value 5 give 6. Width 0
    // leaves only the flag, worth 1.
    if (ch.coded && WmaDecReadBit(r)) ch.modifier = modifierBits > 0 ? int32_t(WmaDecReadBits(r, modifierBits)) + 1 : 1;
  });
  Result result = S_OK;
  // The lambda can't leave the outer function, so the first failure is kept in result and stops
  // the reading for the channels that follow.
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    if (ch.coded && result == S_OK) result = WmaDecProScaleFactors(r, e, ch, sub);
  });
  if (result != S_OK) return result;
  // Taken after the new factors are in, over the bands of the current length. WmaDecProDequant
  // measures each band against it, so the band with the largest factor gets exactly quantStep +
  // modifier.
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    if (ch.coded) ch.maxScale = *std::max_element(ch.scale, ch.scale + bands.count);
  });
  return r.bitsLeft < 0 ? CodecErrNeedInput : S_OK;
}

}  // namespace zkaudec::wma::pro
