// The EVRC decoding core: one 24-byte packet a call into 160 samples at 8 kHz, by relaxed code-excited linear
// prediction, with the concealment of erased frames and an optional adaptive post-filter.
//
// LSPs are 16-bit values in which 16384 stands for half the sampling rate; prediction coefficients are Q12
// (a[k] for k = 1..10 of A(z) = 1 + sum a[k] z^-k, held from index 0); gains are Q14 unless said; delays are in
// samples, Q16 in a delay contour and Q24 inside the adaptive codebook.
#pragma once

#include "decoders/speech/evrc/code_tables.h"

#include <cstdint>

namespace zkaudec::evrc {

constexpr int kFrame = 160;
constexpr int kOrder = 10;
constexpr int kHistory = 128;       // past excitation and post-filter pitch history
constexpr int kMaxSubframe = 54;    // subframes are 53, 53 and 54 samples
constexpr int kAdaptiveExtra = 10;  // samples the adaptive codebook runs on past its subframe
constexpr int kDataWords = 11;
constexpr int kPacketWords = 1 + kDataWords;
constexpr int kPacketBytes = 2 * kPacketWords;
constexpr int kMinDelay = 20;
constexpr int kMaxDelay = 120;
constexpr int kFixedVector = 60;
constexpr int16_t kInitialSeed = 1234;

constexpr int EvrcSubframeLength(int subframe) { return subframe == kSubframes - 1 ? 54 : 53; }

// The packet's rate word; Blank is the classification's mark of an all-zero packet.
enum EvrcRate : int16_t { kEighthRate = 1, kHalfRate = 3, kFullRate = 4, kBlank = 14 };

struct EvrcPostFilterState {
  int16_t zeroMemory[kOrder];
  int16_t poleMemory[kOrder];
  int16_t tiltMemory;  // the last input sample
  int16_t pitchHistory[kHistory + kMaxSubframe];
};

struct EvrcDecState {
  const EvrcCodeTables* tables;  // never null once a frame decodes
  int32_t postFilter;
  uint32_t frameCount;
  int16_t previousLsp[kOrder];
  int16_t excitation[kHistory + kMaxSubframe + kAdaptiveExtra];  // the past, then the current subframe
  int16_t savedExcitation[kHistory];                             // the past as it was before a full-rate erasure
  int16_t synthesisMemory[kOrder];
  EvrcPostFilterState post;
  bool erased;  // an erased eighth-rate frame, an all-zero packet, or eighth rate straight after full rate
  bool bad;     // an unknown rate word or contents that fail their checks
  bool previousBad;
  int16_t lastRate;
  int16_t lastGoodRate;
  int16_t previousDelay;
  int16_t savedDelay;
  int16_t postErasureCount;  // 3 after a concealed frame, counting down over good ones
  int16_t erasureGain;       // Q15 scale of concealed excitation
  int16_t averageAcbGain;
  int16_t averageFcbGain;
  int16_t eighthErasureRun;
  int16_t seed;
  int16_t cachedGaussian;
  bool gaussianCached;
  int16_t eighthGains[kSubframes];
  int16_t eighthGainIndex;
  int16_t concealSeed;
};

// The post-filter's settings for one kind of frame.
struct EvrcPostFilterSettings {
  int16_t numerator;  // bandwidth factors of the zeros and poles (Q15)
  int16_t denominator;
  int16_t tilt;   // Q15
  int16_t pitch;  // long-term factor (Q15)
};
constexpr EvrcPostFilterSettings kFullRatePostFilter = {18678, 24576, 6554, 16384};
constexpr EvrcPostFilterSettings kHalfRatePostFilter = {16384, 24576, 11469, 16384};
constexpr EvrcPostFilterSettings kEighthRatePostFilter = {18678, 18678, 0, 16384};

// Reads fields most significant bit first from the 11 data words, running on from one word into the next.
struct EvrcUnpacker {
  const uint16_t* words;
  int word = 0;
  int bitsLeft = 16;
};

// The next `bits` bits (at most 16) of the packet's data words; bits past its end read as zeros.
int16_t EvrcUnpackBits(EvrcUnpacker& unpacker, int bits);

// ---- frame.cpp ----------------------------------------------------------------------------------------------

// Open's and Reset's initialisation of everything but the tables and the post-filter flag.
void EvrcInitDecoder(EvrcDecState& state);
// One packet: rate word and 11 data words, into 160 samples.
void EvrcDecodeFrame(EvrcDecState& state, const uint16_t* packet, int16_t* out);

// ---- synthesis.cpp ------------------------------------------------------------------------------------------

// The split code books of one rate: their count, vector lengths, sizes, index bits and first word.
struct EvrcLspBookSet {
  int count;
  int lengths[4];
  int sizes[4];
  int bits[4];
  const int16_t* words;
};
EvrcLspBookSet EvrcLspBooks(const EvrcCodeTables& tables, int rate);

void EvrcDecodeLsp(const EvrcLspBookSet& books, const int16_t* indices, int16_t* lsp);
// Whether the ten LSPs rise strictly.
bool EvrcLspRising(const int16_t* lsp);
void EvrcInterpolateLsp(int16_t* out, const int16_t* previous, const int16_t* current, int subframe);
void EvrcLspToLpc(int16_t* lpc, const int16_t* lsp);
int32_t EvrcCos(int16_t x);
// The subframe's coefficients, from the LSPs interpolated between the last frame's and this one's.
void EvrcSubframeLpc(int16_t* lpc, const int16_t* previous, const int16_t* lsp, int subframe);
void EvrcWeightLpc(int16_t* out, const int16_t* in, int16_t factor);
void EvrcDelayContour(int32_t* contour, int16_t previousDelay, int16_t delay, int subframe);
// Fills the current subframe (excitation + kHistory) and kAdaptiveExtra samples beyond it from the past, then
// scales the subframe by `gain` (Q14).
void EvrcAdaptiveCodebook(int16_t* excitation, int16_t gain, const int32_t* contour, int length);
int16_t EvrcBlInterpolate(const int16_t* signal, int32_t delay);
void EvrcFullRateFcb(const int16_t* words, int16_t* vector, int length);
void EvrcHalfRateFcb(int16_t word, int16_t* vector, int length);
void EvrcPitchEnhance(int16_t* vector, const int32_t* contour, int16_t gain, int length);
// Drops `length` samples from the front of the excitation buffer.
void EvrcShiftExcitation(int16_t* excitation, int length);
void EvrcSynthesisFilter(int16_t* out, const int16_t* in, const int16_t* lpc, int16_t* memory, int length);
void EvrcZeroFilter(int16_t* out, const int16_t* in, const int16_t* coefficients, int16_t* memory, int length);
int16_t EvrcUniform(int16_t& seed);
// Unit variance is 4096.
int16_t EvrcGaussian(EvrcDecState& state, int16_t& seed);
// The eighth-rate frame, from the packet's fields when `unpacker` is given and the frame is good, else from
// `lsp` (the concealed LSPs) as a bad frame.
void EvrcEighthRateFrame(EvrcDecState& state, EvrcUnpacker* unpacker, int16_t* lsp, int16_t* out);

// ---- postfilter.cpp -----------------------------------------------------------------------------------------

int32_t EvrcDiv32(int32_t a, int32_t b);
int16_t EvrcSqrt(int32_t x);
int32_t EvrcLog2(int32_t x);
int32_t EvrcLog(int32_t x);
// The long-term post-filter of u (already appended to the pitch history at kHistory) around `delay` (Q16).
void EvrcLongTermFilter(const int16_t* history, const int16_t* u, int16_t* w, int32_t delay, int16_t factor,
                        int length);
void EvrcPostFilter(EvrcPostFilterState& state, const int16_t* speech, const int16_t* lpc, int16_t* out, int32_t delay,
                    const EvrcPostFilterSettings& settings, int length, int rate);

}  // namespace zkaudec::evrc
