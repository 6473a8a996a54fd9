#include "wav_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kPlainFormatBytes = 16;
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint16_t kExtensionBytes = 22;
// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}, as it lies in the file.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The RIFF size word counts everything after itself: "WAVE", the format chunk and the data chunk.
constexpr uint64_t kMostRiffBytes = 0xFFFFFFFFu;

void PutLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
}

uint32_t FormatBytes(bool extensible) { return extensible ? kExtensibleFormatBytes : kPlainFormatBytes; }

}  // namespace

WavFile::~WavFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavFile::Create(const char* path, std::string& error) {
  file_ = std::fopen(path, "wb");
  if (file_ == nullptr) error = std::strerror(errno);
  return file_ != nullptr;
}

// The mask is the union of the speakers; the file lays its channels out in the mask's bit order, so each file
// channel takes the decoder's channel of the next speaker up.
bool WavFile::Start(const PcmFormat& format, std::string& error) {
  format_ = format;
  started_ = true;
  const std::vector<uint32_t>& speakers = format.layout.speakers;
  const bool known = speakers.size() == format.channels;
  mask_ = 0;
  for (uint32_t speaker : known ? speakers : std::vector<uint32_t>{}) mask_ |= speaker;
  const bool stereo = format.channels == 2 && (!known || mask_ == (kFrontLeft | kFrontRight));
  extensible_ = format.channels > 2 || (format.channels == 2 && !stereo);
  source_.resize(format.channels);
  for (uint32_t channel = 0; channel < format.channels; ++channel) source_[channel] = channel;
  if (known && std::popcount(mask_) == int(format.channels)) {
    std::sort(source_.begin(), source_.end(), [&](uint32_t a, uint32_t b) { return speakers[a] < speakers[b]; });
  } else {
    mask_ = 0;  // channels without named speakers
  }
  return WriteHeader(error);
}

bool WavFile::WriteHeader(std::string& error) {
  const uint32_t formatBytes = FormatBytes(extensible_);
  const uint32_t pad = dataBytes_ & 1;
  const uint32_t riffBytes = static_cast<uint32_t>(4 + 8 + formatBytes + 8 + dataBytes_ + pad);
  std::vector<uint8_t> header;
  const auto tag = [&](const char* text) { header.insert(header.end(), text, text + 4); };
  tag("RIFF");
  PutLittleEndian(header, riffBytes, 4);
  tag("WAVE");
  tag("fmt ");
  PutLittleEndian(header, formatBytes, 4);
  PutLittleEndian(header, extensible_ ? kFormatExtensible : kFormatPcm, 2);
  PutLittleEndian(header, format_.channels, 2);
  PutLittleEndian(header, format_.rate, 4);
  PutLittleEndian(header, format_.rate * frameBytes(), 4);
  PutLittleEndian(header, frameBytes(), 2);
  PutLittleEndian(header, format_.bits, 2);
  if (extensible_) {
    PutLittleEndian(header, kExtensionBytes, 2);
    PutLittleEndian(header, format_.bits, 2);  // valid bits
    PutLittleEndian(header, mask_, 4);
    header.insert(header.end(), std::begin(kSubtypePcm), std::end(kSubtypePcm));
  }
  tag("data");
  PutLittleEndian(header, static_cast<uint32_t>(dataBytes_), 4);
  if (std::fwrite(header.data(), 1, header.size(), file_) == header.size()) return true;
  error = std::strerror(errno);
  return false;
}

// To little-endian samples in the file's channel order.
void WavFile::Convert(std::span<const uint8_t> samples) {
  const uint32_t sampleBytes = format_.bits / 8;
  const uint32_t frame = frameBytes();
  converted_.resize(samples.size());
  for (size_t at = 0; at + frame <= samples.size(); at += frame) {
    for (uint32_t channel = 0; channel < format_.channels; ++channel) {
      const uint8_t* from = samples.data() + at + source_[channel] * sampleBytes;
      uint8_t* to = converted_.data() + at + channel * sampleBytes;
      if (sampleBytes == 3) {
        to[0] = from[2], to[1] = from[1], to[2] = from[0];
      } else if constexpr (std::endian::native == std::endian::big) {
        to[0] = from[1], to[1] = from[0];
      } else {
        to[0] = from[0], to[1] = from[1];
      }
    }
  }
}

bool WavFile::Write(std::span<const uint8_t> samples, std::string& error) {
  const uint32_t frame = frameBytes();
  const uint64_t room = kMostRiffBytes - (4 + 8 + FormatBytes(extensible_) + 8) - dataBytes_ - 1;
  const bool fits = samples.size() <= room;
  samples = samples.first(static_cast<size_t>(std::min<uint64_t>(samples.size(), room)) / frame * frame);
  Convert(samples);
  if (std::fwrite(converted_.data(), 1, samples.size(), file_) != samples.size()) {
    error = std::strerror(errno);
    return false;
  }
  dataBytes_ += samples.size();
  if (!fits) error = "the output has reached the 4 GiB that a WAV file can hold; the rest is not written";
  return fits;
}

bool WavFile::Close(std::string& error) {
  bool wrote = true;
  if (started_) {
    if ((dataBytes_ & 1) != 0) wrote = std::fputc(0, file_) != EOF;  // a chunk is padded to an even size
    wrote = wrote && std::fseek(file_, 0, SEEK_SET) == 0 && WriteHeader(error);
  }
  if (!wrote && error.empty()) error = std::strerror(errno);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (wrote && !closed) error = std::strerror(errno);
  return wrote && closed;
}
