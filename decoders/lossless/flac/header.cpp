// Frame headers: finding the sync code, reading the fields, and the two checksums that guard a frame.
#include <algorithm>
#include <array>
#include <bit>

#include "decoders/lossless/flac/state.h"

namespace zkaudec {
namespace {

constexpr uint32_t kSyncCode = 0x3FFE;
constexpr uint32_t kSyncBits = 14;
constexpr uint32_t kMinHeaderBits = 32;
// Block size codes: 1 and 2..5 and 8..15 stand for sizes; 6 and 7 for a size that follows the coded number.
constexpr uint32_t kBlockSizeOfCode1 = 192;
constexpr uint32_t kBlockSizeOfCode2 = 576;  // doubling to code 5
constexpr uint32_t kBlockSizeOfCode8 = 256;  // doubling to code 15
constexpr uint32_t kBlockSizeCode8Bit = 6;   // the size less 1 in 8 bits
constexpr uint32_t kBlockSizeCode16Bit = 7;  // in 16 bits
// Rate codes: 1..11 index the table; 12 to 14 stand for a rate that follows in kHz, Hz or tens of Hz; 15 is
// forbidden.
constexpr uint32_t kLastTableRateCode = 11;
constexpr uint32_t kRateCodeKhz = 12;
constexpr uint32_t kRateCodeHz = 13;
constexpr uint32_t kRateCodeTensOfHz = 14;
constexpr uint32_t kRateCodeForbidden = 15;
constexpr uint32_t kHzPerKhz = 1000;
constexpr uint32_t kHzPerTensOfHz = 10;
constexpr std::array<uint32_t, kLastTableRateCode + 1> kSampleRates = {0,     88200, 176400, 192000, 8000,  16000,
                                                                       22050, 24000, 32000,  44100,  48000, 96000};
constexpr std::array<uint8_t, 8> kSampleSizes = {0, 8, 12, 0, 16, 20, 24, 0};  // 0 at 3 and 7: reserved

// CRC-8 with the polynomial x^8 + x^2 + x + 1, MSB first, one entry per byte value.
constexpr uint32_t kCrc8Polynomial = 0x07;
constexpr std::array<uint8_t, 256> kCrc8Table = [] {
  std::array<uint8_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? (crc << 1) ^ kCrc8Polynomial : crc << 1;
    table[i] = static_cast<uint8_t>(crc);
  }
  return table;
}();
static_assert(kCrc8Table[1] == kCrc8Polynomial);

// CRC-16 with the polynomial x^16 + x^15 + x^2 + 1, MSB first. Word entries index without a halfword load.
constexpr uint32_t kCrc16Polynomial = 0x8005;
constexpr std::array<uint32_t, 256> kCrc16Table = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ kCrc16Polynomial : crc << 1;
    table[i] = crc & 0xFFFF;
  }
  return table;
}();
static_assert(kCrc16Table[1] == kCrc16Polynomial);

// Entry v of table k is the CRC of the byte v followed by k zero bytes, so that eight or four bytes go in one
// step: the CRC is linear, and the register's two bytes fold into the first two of the step.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc16Slices = [] {
  std::array<std::array<uint32_t, 256>, 8> slices{};
  slices[0] = kCrc16Table;
  for (uint32_t k = 1; k < 8; ++k) {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t previous = slices[k - 1][v];
      slices[k][v] = ((previous << 8) ^ kCrc16Table[(previous >> 8) & 0xFF]) & 0xFFFF;
    }
  }
  return slices;
}();

// The UTF-8-like frame or sample number; its value is not needed, only its form: a first byte with n leading
// ones (none for a single byte) and n - 1 bytes of the form 10xxxxxx after it.
constexpr uint32_t kLeadBit = 0x80;
constexpr uint32_t kContinuationMask = 0xC0, kContinuationMark = 0x80;
constexpr int kMaxContinuations = 7;
FlacStatus FlacReadCodedNumber(BitStream& reader) {
  const uint32_t first = reader.Read(8);
  if ((first & kLeadBit) == 0) return FlacOk;
  const int continuation = std::min(std::countl_one(static_cast<uint8_t>(first)) - 1, kMaxContinuations);
  bool valid = true;
  for (int i = 0; i < continuation; ++i) valid &= (reader.Read(8) & kContinuationMask) == kContinuationMark;
  return valid ? FlacOk : FlacErrData;
}

uint32_t FlacBlockSizeOfCode(uint32_t code) {
  if (code == 1) return kBlockSizeOfCode1;
  if (code < kBlockSizeCode8Bit) return kBlockSizeOfCode2 << (code - 2);
  return kBlockSizeOfCode8 << (code - 8);
}

}  // namespace

uint8_t FlacCrc8(std::span<const uint8_t> bytes) {
  uint32_t crc = 0;
  for (uint8_t byte : bytes) crc = kCrc8Table[byte ^ crc];
  return static_cast<uint8_t>(crc);
}

uint16_t FlacCrc16(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  uint32_t crc = 0;  // 16 bits between the steps of four
  for (; n >= 8; n -= 8, p += 8) {
    crc = kCrc16Slices[7][p[0] ^ (crc >> 8)] ^ kCrc16Slices[6][p[1] ^ (crc & 0xFF)] ^ kCrc16Slices[5][p[2]] ^
          kCrc16Slices[4][p[3]] ^ kCrc16Slices[3][p[4]] ^ kCrc16Slices[2][p[5]] ^ kCrc16Slices[1][p[6]] ^
          kCrc16Slices[0][p[7]];
  }
  for (; n >= 4; n -= 4, p += 4) {
    crc = kCrc16Slices[3][p[0] ^ (crc >> 8)] ^ kCrc16Slices[2][p[1] ^ (crc & 0xFF)] ^ kCrc16Slices[1][p[2]] ^
          kCrc16Slices[0][p[3]];
  }
  // Bits above the low 16 are left to fall out of the index and the result.
  for (; n > 0; --n, ++p) crc = kCrc16Table[(*p ^ (crc >> 8)) & 0xFF] ^ (crc << 8);
  return static_cast<uint16_t>(crc);
}

FlacStatus FlacReadFrameHeader(FlacDecState& state, BitStream& reader) {
  reader.Align();
  const uint8_t* data = reader.Data();
  const uint32_t size = reader.Size();
  uint32_t at = reader.BitsUsed() / 8;
  // The sync code fills a first byte and the top six bits of the next.
  constexpr uint32_t kLowSyncBits = kSyncBits - 8;
  while (at + 2 <= size && (data[at] != kSyncCode >> kLowSyncBits ||
                            (data[at + 1] >> (8 - kLowSyncBits)) != (kSyncCode & ((1u << kLowSyncBits) - 1))))
    ++at;
  reader.SeekByte(std::min(at, size));
  if (at + 2 > size) return FlacErrNeedInput;
  if (reader.BitsLeft() < kMinHeaderBits) return FlacErrNeedInput;
  state.frameStartByte = at;

  FlacFrameHeader header = state.frame;
  reader.Skip(kSyncBits + 1);  // sync code, reserved bit
  reader.Skip(1);              // blocking strategy: the header says all that matters either way
  const uint32_t blockSizeCode = reader.Read(4);
  if (blockSizeCode == 0) return FlacErrData;
  const uint32_t rateCode = reader.Read(4);
  if (rateCode == kRateCodeForbidden) return FlacErrData;
  if (rateCode >= 1 && rateCode <= kLastTableRateCode) header.sampleRate = kSampleRates[rateCode];
  // Below the stereo codes an assignment is the count of independent channels less 1.
  const uint32_t assignment = reader.Read(4);
  constexpr auto kFirstStereoCode = static_cast<uint32_t>(FlacChannelAssignment::kLeftSide);
  constexpr auto kLastStereoCode = static_cast<uint32_t>(FlacChannelAssignment::kMidSide);
  header.assignment = FlacChannelAssignment::kIndependent;
  if (assignment > kLastStereoCode || (assignment >= kFirstStereoCode && header.channels != 2)) return FlacErrData;
  if (assignment >= kFlacMaxChannels && assignment < kFirstStereoCode) return FlacErrUnsupported;
  if (assignment < kFlacMaxChannels)
    header.channels = assignment + 1;
  else
    header.assignment = static_cast<FlacChannelAssignment>(assignment);
  const uint32_t sizeCode = reader.Read(3);
  if (sizeCode != 0 && kSampleSizes[sizeCode] == 0) return FlacErrData;
  if (sizeCode != 0) header.bitsPerSample = kSampleSizes[sizeCode];
  reader.Skip(1);  // reserved

  const FlacStatus number = FlacReadCodedNumber(reader);
  if (number != FlacOk && !reader.Overrun()) return number;
  if (blockSizeCode == kBlockSizeCode8Bit)
    header.blockSize = reader.Read(8) + 1;
  else if (blockSizeCode == kBlockSizeCode16Bit)
    header.blockSize = reader.Read(16) + 1;
  else
    header.blockSize = FlacBlockSizeOfCode(blockSizeCode);
  if (rateCode == kRateCodeKhz)
    header.sampleRate = reader.Read(8) * kHzPerKhz;
  else if (rateCode == kRateCodeHz)
    header.sampleRate = reader.Read(16);
  else if (rateCode == kRateCodeTensOfHz)
    header.sampleRate = reader.Read(16) * kHzPerTensOfHz;

  const uint32_t end = reader.BitsUsed() / 8;
  const uint32_t crc = reader.Read(8);
  if (reader.Overrun()) {
    reader.SeekByte(at);
    return FlacErrNeedInput;
  }
  if (crc != FlacCrc8({data + at, end - at})) return FlacErrData;
  // Only a header that its checksum vouches for may change the stream's parameters: a false sync code in damaged
  // data would otherwise spoil the frames after it.
  state.frame = header;
  return FlacOk;
}

FlacStatus FlacCheckFrameCrc(const FlacDecState& state, BitStream& reader) {
  reader.Align();
  const uint32_t end = reader.BitsUsed() / 8;
  const uint32_t crc = reader.Read(16);
  if (reader.Overrun()) return FlacErrNeedInput;
  return crc == FlacCrc16({reader.Data() + state.frameStartByte, end - state.frameStartByte}) ? FlacOk : FlacErrData;
}

}  // namespace zkaudec
