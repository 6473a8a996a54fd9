#include "decoders/pcm_adpcm/g726/predictor.h"
#include "decoders/pcm_adpcm/tests/adpcm_test_support.h"
#include "tests/support/test_heap.h"

#include <zkaudec/g726.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zkaudec::testing {
namespace {

G726DecConfig Config(uint32_t bits, uint32_t law, uint32_t channels) { return {16, bits, law, channels}; }

// FMULT as the standard writes it, on the packed 11-bit format.
int32_t StandardFmult(int16_t c, int f) {
  const int m = std::abs(c >> 2) & 8191;
  int ce = 0;
  while ((m >> ce) != 0) ++ce;
  const int cm = m == 0 ? 32 : (m << 6) >> ce;
  const int e = ce + ((f >> 6) & 15);
  const int product = ((cm * (f & 63) + 48) >> 4) << 7;
  const int magnitude = e <= 26 ? product >> (26 - e) : (product << (e - 26)) & 32767;
  return (c < 0) != ((f >> 10) & 1) ? -magnitude : magnitude;
}

// Over every coefficient and every value of the format.
TEST(G726Blocks, FmultIsTheStandardsProduct) {
  for (int negative = 0; negative < 2; ++negative) {
    for (int exponent = 0; exponent < 16; ++exponent) {
      for (int mantissa = 32; mantissa < 64; ++mantissa) {
        const G726DecFloat value = G726DecMakeFloat(negative != 0, uint32_t(exponent), uint32_t(mantissa));
        const int packed = negative << 10 | exponent << 6 | mantissa;
        for (int c = -32768; c < 32768; ++c) {
          ASSERT_EQ(G726DecFmult(int16_t(c), value), StandardFmult(int16_t(c), packed))
              << "coefficient " << c << ", value " << packed;
        }
      }
    }
  }
}

// FLOATA and FLOATB as the standard writes them, on a magnitude of 15 bits.
G726DecFloat StandardFloat(bool negative, int32_t m) {
  uint32_t exponent = 0;
  while ((m >> exponent) != 0) ++exponent;
  return G726DecMakeFloat(negative, exponent, m == 0 ? 32 : uint32_t(m << 6) >> exponent);
}

// Over every magnitude and sign, and the 16th bit of -32768's magnitude dropped.
TEST(G726Blocks, ToFloatIsTheStandardsFloat) {
  for (int32_t m = 0; m < 32768; ++m) {
    for (bool negative : {false, true}) {
      ASSERT_EQ(G726DecToFloat(negative, uint32_t(m)).word, StandardFloat(negative, m).word) << m << " " << negative;
    }
  }
  EXPECT_EQ(G726DecToFloat(true, 32768).word, StandardFloat(true, 0).word);
}

// MIX as the standard writes it: the product of the difference's magnitude, then its sign.
int32_t StandardMix(int32_t yu, int32_t yl, int32_t ap) {
  const int32_t al = ap >= 256 ? 64 : ap >> 2, difference = yu - (yl >> 6);
  const int32_t product = (std::abs(difference) * al) >> 6;
  return (yl >> 6) + (difference < 0 ? -product : product);
}

TEST(G726Blocks, MixIsTheStandardsOverEveryDifference) {
  for (int32_t ap = 0; ap < 520; ++ap) {
    for (int32_t yl : {544 << 6, (2000 << 6) + 37, (5120 << 6) + 63}) {
      for (int32_t yu = 544; yu <= 5120; ++yu) {
        ASSERT_EQ(G726DecMix(yu, yl, ap), StandardMix(yu, yl, ap)) << yu << " " << yl << " " << ap;
      }
    }
  }
}

// ADDA and ANTILOG as the standard writes them.
int32_t StandardAntilog(int32_t dqln, int32_t y) {
  const int32_t l = dqln + (y >> 2);
  return l < 0 ? 0 : ((128 + (l & 127)) << 7) >> (14 - (l >> 7));
}

// The magnitude and floating form at once are ANTILOG's magnitude and FLOATA's form of it, over every scale
// factor and every log of a reconstruction level (and more).
TEST(G726Blocks, AntilogFloatIsAntilogThenFloat) {
  for (int32_t y = 544; y <= 5120; ++y) {
    for (int32_t dqln = -2048; dqln <= 600; ++dqln) {
      for (bool negative : {false, true}) {
        const G726DecDifference got = G726DecAntilogFloat(dqln, y, negative);
        const int32_t magnitude = StandardAntilog(dqln, y);
        ASSERT_EQ(got.magnitude, magnitude) << dqln << " " << y;
        ASSERT_EQ(got.value.word, StandardFloat(negative, magnitude).word) << dqln << " " << y << " " << negative;
      }
    }
  }
}

// COMPRESS as the standard writes it: the magnitude in 16-bit arithmetic, clamped, then its segment and step.
G726DecLevel StandardCompress(int16_t sr, G726DecLaw law) {
  int m = sr >= 0 ? sr : (65536 - sr) & 32767;
  int segment = 0;
  if (law == G726DecLaw::MuLaw) {
    m = std::min(m, 8158) + 33;
    while ((m >> (segment + 6)) != 0) ++segment;
    return {sr < 0, segment << 4 | ((m >> (segment + 1)) & 15)};
  }
  m = sr >= 0 ? m >> 1 : std::max((m + 1) / 2 - 1, 0);
  m = std::min(m, 4095);
  while ((m >> (segment + 5)) != 0) ++segment;
  return {sr < 0, segment << 4 | ((m >> (segment == 0 ? 1 : segment)) & 15)};
}

TEST(G726Blocks, CompressIsTheStandardsOverEverySignal) {
  for (G726DecLaw law : {G726DecLaw::MuLaw, G726DecLaw::ALaw}) {
    for (int sr = -32768; sr < 32768; ++sr) {
      const G726DecLevel expected = StandardCompress(int16_t(sr), law), got = G726DecCompress(int16_t(sr), law);
      ASSERT_EQ(got.negative, expected.negative) << int(law) << " " << sr;
      ASSERT_EQ(got.level, expected.level) << int(law) << " " << sr;
    }
  }
}

// Every G.711 level compresses back from its own expansion (on the 14-bit scale of SR); mu-law's negative zero
// is the positive one.
TEST(G726Blocks, CompressInvertsExpand) {
  for (G726DecLaw law : {G726DecLaw::MuLaw, G726DecLaw::ALaw}) {
    for (int negative = 0; negative < 2; ++negative) {
      for (int level = 0; level < 128; ++level) {
        const G726DecLevel expected = {negative != 0 && !(law == G726DecLaw::MuLaw && level == 0), level};
        const int32_t linear = G726DecExpand({negative != 0, level}, law) >> 2;
        const G726DecLevel again = G726DecCompress(int16_t(linear), law);
        EXPECT_EQ(again.negative, expected.negative) << int(law) << " " << negative << " " << level;
        EXPECT_EQ(again.level, expected.level) << int(law) << " " << negative << " " << level;
      }
    }
  }
  // The codes of the two ends and of the zeros.
  EXPECT_EQ(G726DecCode({false, 0}, G726DecLaw::MuLaw), 0xFF);
  EXPECT_EQ(G726DecCode({true, 127}, G726DecLaw::MuLaw), 0x00);
  EXPECT_EQ(G726DecCode({false, 0x55}, G726DecLaw::ALaw) ^ 0x55, 0x80);
}

// The quick test of the synchronous adjustment agrees with the quantiser over every code of each rate, both
// signs of the difference and every log that the quantiser can see (and more).
TEST(G726Blocks, RequantizesExactlyWhereTheQuantizerGivesTheCode) {
  for (int bits = 2; bits <= 5; ++bits) {
    for (unsigned code = 0; code < (1u << bits); ++code) {
      for (int32_t d : {-9, -1, 0, 1, 9}) {
        for (int32_t n = -2048; n <= 2048; ++n) {
          ASSERT_EQ(G726DecRequantizes(bits, code, d, n), G726DecQuantize(bits, d, n) == code)
              << bits << " bits, code " << code << ", d " << d << ", n " << n;
        }
      }
    }
  }
}

// What one call takes: whole groups of 3- and 5-bit codes, so that the next call starts on a code; only an input
// shorter than a group is decoded to its last whole code, with the partly used byte left uncounted.
TEST(G726Decoder, TakesWholeGroupsOfCodes) {
  struct Row {
    uint32_t bits, channels, inputBytes, used, samples;
  };
  const Row rows[] = {
      {4, 1, 10, 10, 20}, {2, 1, 3, 3, 12},   {3, 1, 4, 3, 8}, {3, 1, 7, 6, 16}, {3, 1, 2, 1, 5},
      {3, 1, 1, 0, 2},    {5, 1, 12, 10, 16}, {5, 1, 4, 3, 6}, {5, 2, 5, 5, 16},
  };
  for (const Row& row : rows) {
    const G726DecConfig config = Config(row.bits, G726DecLawLinear, row.channels);
    OpenDecoder decoder(IID_G726Decoder, &config);
    const Decoded decoded = decoder.Decode(Bytes(row.inputBytes, 0x3C), 4096);
    EXPECT_EQ(decoded.result, S_OK);
    EXPECT_EQ(decoded.used, row.used) << row.bits << " bits, " << row.inputBytes << " bytes";
    EXPECT_EQ(decoded.written, 2 * row.samples) << row.bits << " bits, " << row.inputBytes << " bytes";
  }
}

// Three 3-bit groups decode alike in one call or in three.
TEST(G726Decoder, CallsContinueOnCodeBoundaries) {
  const G726DecConfig config = Config(3, G726DecLawLinear, 1);
  Bytes input(9);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(37 * i + 11);
  OpenDecoder whole(IID_G726Decoder, &config), pieces(IID_G726Decoder, &config);
  const Decoded once = whole.Decode(input, 4096);
  ASSERT_EQ(once.used, 9u);
  std::vector<int16_t> joined;
  for (size_t at = 0; at < input.size();) {
    const Bytes piece(input.begin() + long(at), input.begin() + long(std::min<size_t>(at + 4, input.size())));
    const Decoded part = pieces.Decode(piece, 4096);
    ASSERT_EQ(part.result, S_OK);
    const auto samples = part.Samples();
    joined.insert(joined.end(), samples.begin(), samples.end());
    at += part.used;
  }
  EXPECT_EQ(joined, once.Samples());
}

// An output at an odd address gets the words of an even one, over several pieces of every rate.
TEST(G726Decoder, DecodesAlikeToAnOddAddress) {
  Bytes input(300);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 61 + 7);
  for (uint32_t bits = 2; bits <= 5; ++bits) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      const G726DecConfig config = Config(bits, G726DecLawA, channels);
      OpenDecoder even(IID_G726Decoder, &config), odd(IID_G726Decoder, &config);
      Bytes evenOutput(4801), oddOutput(4801);
      uint32_t used = 0, written = 0, oddWritten = 0, flags = 0;
      ASSERT_EQ(even.api().DecoderDecode(even.instance(), nullptr, input.data(), 300, &used, evenOutput.data(), 4800,
                                         &written, 0, &flags),
                S_OK);
      ASSERT_EQ(odd.api().DecoderDecode(odd.instance(), nullptr, input.data(), 300, &used, oddOutput.data() + 1, 4800,
                                        &oddWritten, 0, &flags),
                S_OK);
      ASSERT_EQ(oddWritten, written);
      EXPECT_TRUE(std::equal(evenOutput.begin(), evenOutput.begin() + written, oddOutput.begin() + 1))
          << bits << " bits, " << channels << " channels";
    }
  }
}

TEST(G726Decoder, RefusesAnOutputThatTheCodesDoNotFit) {
  const G726DecConfig config = Config(5, G726DecLawLinear, 2);
  OpenDecoder decoder(IID_G726Decoder, &config);
  const Decoded tooSmall = decoder.Decode(Bytes(5, 0xA5), 31);
  EXPECT_EQ(tooSmall.result, CodecErrOutputTooSmall);
  EXPECT_EQ(tooSmall.used, 0u);
  EXPECT_EQ(tooSmall.written, 0u);
  EXPECT_EQ(tooSmall.output, Bytes(31, 0x5A));
  EXPECT_EQ(decoder.Decode(Bytes(5, 0xA5), 32).result, S_OK);
  EXPECT_EQ(decoder.Decode(Bytes(), 32).result, CodecErrNeedInput);
}

// Bits per code and channels set through id 2 drive the next call, and are reported, the rate in kbit/s.
TEST(G726Decoder, AppliesANewRecord) {
  const G726DecConfig config = Config(4, G726DecLawLinear, 1);
  OpenDecoder decoder(IID_G726Decoder, &config);
  G726DecConfig reported{};
  ASSERT_EQ(decoder.Get(CodecParamFormat, reported), S_OK);
  EXPECT_EQ(reported.bitsPerCode, 32u);

  ASSERT_EQ(decoder.Set(Config(2, G726DecLawMu, 2)), S_OK);
  const Decoded decoded = decoder.Decode(Bytes(4, 0x1B), 4096);
  EXPECT_EQ(decoded.written, 16u * 2 * 2);
  for (size_t i = 0; i < decoded.Samples().size(); i += 2) {
    EXPECT_EQ(decoded.Samples()[i], decoded.Samples()[i + 1]);
    EXPECT_EQ(decoded.Samples()[i] & ~0xFF, 0) << "a G.711 code in each word";
  }
  ASSERT_EQ(decoder.Get(CodecParamFormat, reported), S_OK);
  EXPECT_EQ(reported.size, 16u);
  EXPECT_EQ(reported.bitsPerCode, 16u);
  EXPECT_EQ(reported.law, uint32_t(G726DecLawMu));
  EXPECT_EQ(reported.channels, 2u);
  StreamDescription description{};
  ASSERT_EQ(decoder.Get(CodecParamStreamDescription, description), S_OK);
  EXPECT_EQ(description.channels, 2u);
  EXPECT_EQ(description.bitRate, 16u);
  EXPECT_STREQ(description.formatText, "1@8.000000KHz");

  for (const G726DecConfig& bad :
       {Config(1, 2, 1), Config(6, 2, 1), Config(4, 3, 1), Config(4, 2, 0), Config(4, 2, 3)}) {
    EXPECT_EQ(decoder.Set(bad), E_INVALIDARG);
    EXPECT_EQ(decoder.openResult(), S_OK);
    G726DecConfig refused = bad;
    OpenDecoder other(IID_G726Decoder, &refused);
    EXPECT_EQ(other.openResult(), E_INVALIDARG);
  }
  EXPECT_EQ(decoder.api().DecoderSetParam(decoder.instance(), CodecParamFormat, &config, 15), E_INVALIDARG);
  EXPECT_EQ(decoder.api().DecoderSetParam(decoder.instance(), 3, &config, 16), CodecErrParamNotFound);
}

// The sizes that ids 1 and 3 advertise hold what their input sizes decode to.
TEST(G726Decoder, AdvertisedSizesFit) {
  BufferRequirements requirements{};
  const DecoderApi* api = nullptr;
  ASSERT_EQ(GetDllInterface(&IID_G726Decoder, &api), S_OK);
  ASSERT_EQ(api->DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, nullptr), S_OK);
  for (uint32_t bits = 2; bits <= 5; ++bits) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      const G726DecConfig config = Config(bits, G726DecLawLinear, channels);
      OpenDecoder decoder(IID_G726Decoder, &config);
      EXPECT_EQ(decoder.Decode(Bytes(requirements.inputBytes, 0x77), requirements.outputBytes).result, S_OK);
      StreamDescription description{};
      ASSERT_EQ(decoder.Get(CodecParamStreamDescription, description), S_OK);
      const Decoded frame = decoder.Decode(Bytes(description.inputFrameBytes, 0x77), description.outputFrameBytes);
      EXPECT_EQ(frame.result, S_OK);
      EXPECT_EQ(frame.written, description.outputFrameBytes) << bits << " bits, " << channels << " channels";
    }
  }
}

TEST(G726Decoder, DecodesAlikeAfterEveryOpenAndFreesAll) {
  const std::size_t live = LiveBlocks();
  {
    const G726DecConfig config = Config(4, G726DecLawA, 1);
    Bytes input(64);
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 29);
    OpenDecoder first(IID_G726Decoder, &config), second(IID_G726Decoder, &config);
    EXPECT_EQ(first.Decode(input, 1024).output, second.Decode(input, 1024).output);
  }
  EXPECT_EQ(LiveBlocks(), live);
}

// Reset clears the older half of each delay line and keeps the newest values, the coefficients and the scale
// factors, so that decoding after a seek goes on from where the predictor stood.
TEST(G726Decoder, ResetClearsOnlyTheOlderHistory) {
  G726DecPredictor state;
  G726DecPredictorReset(state);
  const G726DecPredictor fresh = state;
  Bytes input(40);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 83 + 17);
  Bytes output(2 * 80);
  G726DecDecodeSamples(state, 4, G726DecLaw::Linear, 1, input.data(), 80, output.data());
  const G726DecPredictor before = state;
  G726DecPredictorClearHistory(state);
  const auto same = [](const G726DecFloat& a, const G726DecFloat& b) { return a.word == b.word; };
  EXPECT_TRUE(same(state.sr[0], before.sr[0]));
  EXPECT_TRUE(same(state.sr[1], fresh.sr[1]));
  EXPECT_FALSE(same(before.sr[1], fresh.sr[1]));  // the stream left history there to clear
  for (uint32_t n = 0; n < kG726DecZeros; ++n) {
    const G726DecFloat& dq = state.dqRing[(state.dqNewest + n) % kG726DecZeros];
    EXPECT_TRUE(same(dq, n == 0 ? before.dqRing[before.dqNewest] : fresh.dqRing[0])) << "DQ(k-" << n + 1 << ")";
  }
  EXPECT_EQ(state.pk[0], before.pk[0]);
  EXPECT_FALSE(state.pk[1]);
  EXPECT_EQ(std::memcmp(state.a, before.a, sizeof state.a), 0);
  EXPECT_EQ(std::memcmp(state.b, before.b, sizeof state.b), 0);
  EXPECT_EQ(state.yu, before.yu);
  EXPECT_EQ(state.yl, before.yl);
  EXPECT_EQ(state.ap, before.ap);
  EXPECT_EQ(state.dms, before.dms);
  EXPECT_EQ(state.dml, before.dml);
}

TEST(G726Decoder, ProbesByName) {
  const G726DecConfig config = Config(4, G726DecLawLinear, 1);
  OpenDecoder decoder(IID_G726Decoder, &config);
  const uint8_t data[4] = {};
  uint32_t score = 1;
  StreamDescription description{};
  auto probe = [&](uint32_t mode, const char16_t* name) {
    return decoder.api().DecoderProbe(decoder.instance(), data, 4, mode, name, 0, &score, &description);
  };
  EXPECT_EQ(probe(1, u".g726"), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_EQ(probe(0, nullptr), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(probe(1, nullptr), E_POINTER);
  EXPECT_EQ(probe(2, u".wav"), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(probe(4, u".g726"), E_INVALIDARG);
}

// The rates' tables as ITU-T G.726 prints them: RECONST's log levels, FUNCTW's and FUNCTF's weights, by the
// magnitude of a code, and UPB's leak shift.
struct StandardRate {
  int bits;
  std::vector<int16_t> dqln, w, f;
  int leak;
};
const StandardRate kStandardRates[] = {
    {2, {116, 365}, {-22, 439}, {0, 7}, 8},
    {3, {-2048, 135, 273, 373}, {-4, 30, 137, 582}, {0, 1, 2, 7}, 8},
    {4, {-2048, 4, 135, 213, 273, 323, 373, 425}, {-12, 18, 41, 64, 112, 198, 355, 1122}, {0, 0, 0, 1, 1, 1, 3, 7}, 8},
    {5,
     {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566},
     {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696},
     {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6},
     9},
};

// One code from the reset state, linear output.
int16_t DecodeOne(G726DecPredictor& state, int bits, unsigned code) {
  const uint8_t byte = static_cast<uint8_t>(code << (8 - bits));
  alignas(2) uint8_t out[2];
  G726DecDecodeSamples(state, bits, G726DecLaw::Linear, 1, &byte, 1, out);
  int16_t sample;
  std::memcpy(&sample, out, sizeof sample);
  return sample;
}

// With no prediction (the reset state, its scale factor set to Y, the speed control at 0) a code's sample is its
// quantized difference, ADDA and ANTILOG of the rate's RECONST level and Y / 4, shifted by 2 for the output; the
// scale factor then moves by FUNCTW (YU = Y + (32 W - Y) / 32, within 544 to 5120; YL = 64 Y - Y + YU) and the
// means by FUNCTF (DMS = 512 F / 32 and DML = 2048 F / 128 from 0).
TEST(G726Rates, OneCodeFollowsTheRatesTables) {
  for (const StandardRate& rate : kStandardRates) {
    for (int y : {544, 1500, 3000, 5120}) {
      for (unsigned code = 0; code < (1u << rate.bits); ++code) {
        const bool negative = (code >> (rate.bits - 1)) != 0;
        const unsigned k = negative ? (1u << rate.bits) - 1 - code : code;
        const int dql = rate.dqln[k] + (y >> 2);
        const int dq = dql < 0 ? 0 : ((128 + (dql & 127)) << 7) >> (14 - (dql >> 7));
        G726DecPredictor state;
        G726DecPredictorReset(state);
        state.yu = y;
        state.yl = y << 6;
        const int16_t sample = DecodeOne(state, rate.bits, code);
        const auto where = [&] {
          return std::to_string(rate.bits) + " bits, Y " + std::to_string(y) + ", code " + std::to_string(code);
        };
        EXPECT_EQ(sample, std::clamp((negative ? -dq : dq) * 4, -32768, 32767)) << where();
        const int yu = std::clamp(y + ((rate.w[k] * 32 - y) >> 5), 544, 5120);
        EXPECT_EQ(state.yu, yu) << where();
        EXPECT_EQ(state.yl, (y << 6) - y + yu) << where();
        EXPECT_EQ(state.dms, (rate.f[k] * 512) >> 5) << where();
        EXPECT_EQ(state.dml, (rate.f[k] * 2048) >> 7) << where();
      }
    }
  }
}

// FILTE where YL is not a whole multiple of 64: YL + (64 YU - YL) / 64, the quotient rounded down. With AP 0, Y is
// YL / 64; a 4-bit code 0 (W -12) gives YU = Y + (-384 - Y) / 32: 544 from YL 34853 (Y 544, raised to the floor)
// and 593 from YL 40001 (Y 625).
TEST(G726Rates, LockedScaleFactorRoundsItsStepDown) {
  struct Case {
    int yl, yu, wantYl;
  };
  for (const Case c : {Case{34853, 544, 34853 + 544 - 545}, Case{40001, 593, 40001 + 593 - 626}}) {
    G726DecPredictor state;
    G726DecPredictorReset(state);
    state.yl = c.yl;
    DecodeOne(state, 4, 0);
    EXPECT_EQ(state.yu, c.yu) << c.yl;
    EXPECT_EQ(state.yl, c.wantYl) << c.yl;
  }
}

// The pole section's part of SE: A1 times SR(k-1) and A2 times SR(k-2), by FMULT on the standard's format. A 4-bit
// code 0 at the reset scale has no difference, so the sample is SE; 8192 (0.5) times 1000 (exponent 10, mantissa
// 62) gives 1016, and SE its half.
TEST(G726Rates, SignalEstimateWeighsEachDelayedSignalByItsPole) {
  struct Case {
    int16_t a1, a2;
    int sr1, sr2;
  };
  const int want = 4 * (StandardFmult(8192, 10 << 6 | 62) >> 1);
  ASSERT_EQ(want, 4 * 508);
  for (const Case c : {Case{8192, 0, 1000, 0}, Case{0, 8192, 0, 1000}}) {
    G726DecPredictor state;
    G726DecPredictorReset(state);
    state.a[0] = c.a1;
    state.a[1] = c.a2;
    state.sr[0] = G726DecToFloat(false, uint32_t(c.sr1));
    state.sr[1] = G726DecToFloat(false, uint32_t(c.sr2));
    EXPECT_EQ(DecodeOne(state, 4, 0), want) << c.a1 << " " << c.a2;
  }
}

// SYNC at the smallest levels: a signal estimate of -1 and a code of magnitude 0 reconstruct -1, which compresses
// to mu-law level 1 (0x7E) or to the smallest negative A-law level (0x55 on the line), both of which expand to -2.
// The difference from the estimate, -1, quantizes to the negative magnitude 0 (code 15), below the positive code
// received, so the level moves one step up: in mu-law to the negative zero (0x7F), in A-law over to the smallest
// positive level (0xD5).
TEST(G726Rates, SynchronousCodingStepsUpFromTheSmallestLevels) {
  struct Case {
    G726DecLaw law;
    int word;
  };
  for (const Case c : {Case{G726DecLaw::MuLaw, 0x7F}, Case{G726DecLaw::ALaw, 0xD5}}) {
    G726DecPredictor state;
    G726DecPredictorReset(state);
    state.a[0] = 4096;  // FMULT: 4096 x -4 / 2^13 = -2, so that SE = -2 / 2 = -1
    state.sr[0] = G726DecToFloat(true, 4);
    const uint8_t byte = 0;  // a 4-bit code 0, then another
    alignas(2) uint8_t out[4];
    G726DecDecodeSamples(state, 4, c.law, 1, &byte, 1, out);
    int16_t word;
    std::memcpy(&word, out, sizeof word);
    EXPECT_EQ(word, c.word) << int(c.law);
  }
}

// UPB on B1 and B2 of 1000, against DQ(k-1) = +0 and DQ(k-2) = -0: B = 1000 - (1000 >> leak) + 128 sgn(DQ)
// sgn(DQ(k-i)), where a code of magnitude 0 (DQ 0) adds nothing and the sign of a zero is its sign bit.
TEST(G726Rates, ZeroSectionLeaksByTheRatesShiftAndFollowsTheSigns) {
  for (const StandardRate& rate : kStandardRates) {
    const unsigned top = (1u << rate.bits) - 1;
    for (const unsigned code : {0u, 1u, top - 1}) {
      G726DecPredictor state;
      G726DecPredictorReset(state);
      state.b[0] = state.b[1] = 1000;
      state.dqRing[1] = state.dqRing[1 + kG726DecZeros] = G726DecMakeFloat(true, 0, 32);
      DecodeOne(state, rate.bits, code);
      const bool negative = code > top / 2;
      const unsigned k = negative ? top - code : code;
      const int step = rate.dqln[k] == -2048 ? 0 : negative ? -128 : 128;
      const int kept = 1000 - (1000 >> rate.leak);
      EXPECT_EQ(state.b[0], kept + step) << rate.bits << " bits, code " << code;
      EXPECT_EQ(state.b[1], kept - step) << rate.bits << " bits, code " << code;
    }
  }
}

// UPA2, LIMC, UPA1 and LIMD after one 4-bit code from the reset state with B at 0, so that the partial sum P is DQ:
// code 1 makes it positive, code 14 negative, code 0 zero (SIGPK, leaving only the leaks). With PK0 the sign of P
// and FA1 = 4 A1 limited to 4 x 8191:
// A2 = A2 - A2 / 128 + (+-16384 for PK0 equal to PK2 or not, -+FA1 for PK0 equal to PK1 or not) / 128, within
// +-12288; A1 = A1 - A1 / 256 +-192 for PK0 equal to PK1 or not, within +-(15360 - A2); all shifts round down.
TEST(G726Rates, PoleSectionFollowsTheSignsOfThePartialSums) {
  struct Case {
    int a1, a2;
    bool pk1, pk2;  // the signs of the previous two partial sums
    unsigned code;
    int wantA1, wantA2;
  };
  const Case cases[] = {
      {0, 0, false, false, 1, 192, 128},               // 16384 / 128
      {10000, 2000, false, true, 1, 10153, 1601},      // 9961 + 192; 1985 + (-16384 - 32764) / 128
      {15000, 2000, false, false, 1, 13503, 1857},     // 14942 + 192 beyond 15360 - 1857
      {-15000, -5000, true, true, 14, -14749, -4577},  // -14941 + 192; -4960 + (16384 + 32764) / 128
      {-2000, 1000, false, true, 14, -2184, 1058},     // -1992 - 192; 993 + (16384 - 8000) / 128
      {0, 12288, false, false, 1, 192, 12288},         // 12192 + 128 beyond 12288
      {10000, 2000, true, false, 0, 9961, 1985},       // no partial sum: the leaks alone
  };
  for (const Case& c : cases) {
    G726DecPredictor state;
    G726DecPredictorReset(state);
    state.a[0] = static_cast<int16_t>(c.a1);
    state.a[1] = static_cast<int16_t>(c.a2);
    state.pk[0] = c.pk1;
    state.pk[1] = c.pk2;
    DecodeOne(state, 4, c.code);
    EXPECT_EQ(state.a[0], c.wantA1) << c.a1 << " " << c.a2 << " code " << c.code;
    EXPECT_EQ(state.a[1], c.wantA2) << c.a1 << " " << c.a2 << " code " << c.code;
    EXPECT_EQ(state.pk[0], c.code >= 8) << c.code;
    EXPECT_EQ(state.pk[1], c.pk1) << c.code;
  }
}

// P is DQ plus SEZ, half the zero section's sum rounded down: B1 of -8192 times DQ(k-1) of 1 (exponent 1, mantissa
// 32) is -1, whose half is -1, so that a 4-bit code 0 (DQ 0) leaves a negative partial sum, not none: A1 moves by
// -192 and A2 by -16384 / 128 against the positive signs before it.
TEST(G726Rates, PartialSumTakesHalfTheZeroSectionRoundedDown) {
  ASSERT_EQ(StandardFmult(-8192, 1 << 6 | 32), -1);
  G726DecPredictor state;
  G726DecPredictorReset(state);
  state.b[0] = -8192;
  state.dqRing[state.dqNewest] = state.dqRing[state.dqNewest + kG726DecZeros] = G726DecMakeFloat(false, 1, 32);
  DecodeOne(state, 4, 0);
  EXPECT_TRUE(state.pk[0]);
  EXPECT_EQ(state.a[0], -192);
  EXPECT_EQ(state.a[1], -128);
}

// The speed control after one 4-bit code of magnitude 0 (F 0, no difference, no partial sum): DMS and DML move by
// -DMS / 32 and -DML / 128 (1024 to 992, 4096 to 4064; 918 to 889; 1216 to 1178); the signal counts as stationary
// (AX 0) when Y is 1536 or more, no tone is detected (A2 of -12288 decays to -12192, below -0.71875) and
// |4 DMS - DML| < DML / 8 (508); AP then moves 1/16 of the way from 256 towards 0 (240), else towards 512 (272).
TEST(G726Rates, SpeedControlFollowsTheMeansTheScaleAndTheTone) {
  struct Case {
    int y, dms, dml, a2, ap;
  };
  const Case cases[] = {
      {1536, 1024, 4096, 0, 240},       // |3968 - 4064| = 96
      {1535, 1024, 4096, 0, 272},       // a small scale
      {1536, 1024, 4096, -12288, 272},  // a tone
      {1536, 918, 4096, 0, 272},        // |3556 - 4064| = 508: not below
      {1536, 1216, 4096, 0, 272},       // |4712 - 4064| = 648
  };
  for (const Case& c : cases) {
    G726DecPredictor state;
    G726DecPredictorReset(state);
    state.yu = c.y;
    state.ap = 256;  // Y = YU
    state.dms = c.dms;
    state.dml = c.dml;
    state.a[1] = static_cast<int16_t>(c.a2);
    DecodeOne(state, 4, 0);
    EXPECT_EQ(state.ap, c.ap) << c.y << " " << c.dms << " " << c.a2;
  }
}

// TONE flags A2 below -0.71875 (-11776) after its update (A2 - A2 / 128 with no partial sum: -11869 gives -11776,
// -11870 gives -11777). TRANS, after a tone, restarts the predictor when |DQ| exceeds 3/4 of the threshold from YL:
// (32 + the fraction's 5 bits) << the integer, (31 << 10) once the integer exceeds 9. With YL 3 x 2^15 that is 192;
// at four bits a code of magnitude 1 (log 4) with Y 3824 gives DQ 192 (log 960), with Y 3828 DQ 193 (log 961). With
// the fraction 20 it is 312: Y 4192 gives DQ 312 (log 1052), Y 4196 DQ 314 (log 1053).
// With YL 10 x 2^15 it is 23808, above the largest DQ (5 bits, magnitude 15, Y 5120: 23296); with YL 9 x 2^15,
// 12288, below it. A restart clears A and
// B, sets AP to 256 and leaves no tone.
TEST(G726Rates, ToneAndTransitionRestartThePredictor) {
  struct Case {
    int bits, code, yu, yl;
    bool toneBefore;
    int a2;
    bool tone, transition;
  };
  const Case cases[] = {
      {4, 0, 544, 34816, false, -11869, false, false},
      {4, 0, 544, 34816, false, -11870, true, false},
      {4, 1, 3824, 3 << 15, true, -12288, true, false},
      {4, 1, 3828, 3 << 15, true, -12288, false, true},
      {4, 1, 3828, 3 << 15, false, 0, false, false},
      {5, 15, 5120, 10 << 15, true, -12288, true, false},
      {5, 15, 5120, 9 << 15, true, -12288, false, true},
      {4, 1, 4192, 3 << 15 | 20 << 10, true, -12288, true, false},
      {4, 1, 4196, 3 << 15 | 20 << 10, true, -12288, false, true},
  };
  for (const Case& c : cases) {
    G726DecPredictor state;
    G726DecPredictorReset(state);
    state.yu = c.yu;
    state.yl = c.yl;
    state.ap = 256;  // Y = YU
    state.td = c.toneBefore;
    state.a[0] = 1000;
    state.a[1] = static_cast<int16_t>(c.a2);
    state.b[0] = 1000;
    DecodeOne(state, c.bits, static_cast<unsigned>(c.code));
    const auto where = [&] { return std::to_string(c.bits) + " bits, YU " + std::to_string(c.yu); };
    EXPECT_EQ(state.td, c.tone) << where();
    EXPECT_EQ(state.a[0] == 0 && state.b[0] == 0, c.transition) << where();
    if (c.transition) {
      EXPECT_EQ(state.a[1], 0) << where();
      EXPECT_EQ(state.ap, 256) << where();
    }
  }
}

}  // namespace
}  // namespace zkaudec::testing
