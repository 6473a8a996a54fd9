// The output of zkdecode: a WAV file written as the samples come. Mono and stereo go out as plain integer PCM;
// more channels, or two that are not left and right, as WAVE_FORMAT_EXTENSIBLE with a channel mask, the samples
// moved from the decoder's order to the mask's. The sizes in the header are filled in when the file is closed; a
// stream that would not fit them is cut at the limit with a message, never written with a wrapped size.
#ifndef ZKDECODE_WAV_FILE_H
#define ZKDECODE_WAV_FILE_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// The speaker positions of a channel mask (WAVEFORMATEXTENSIBLE's dwChannelMask), in the order the mask lays
// the channels out.
enum Speaker : uint32_t {
  kFrontLeft = 0x1,
  kFrontRight = 0x2,
  kFrontCentre = 0x4,
  kLowFrequency = 0x8,
  kBackLeft = 0x10,
  kBackRight = 0x20,
  kBackCentre = 0x100,
};

// The channels as a decoder writes them: the speaker of each, in the decoder's order. An empty list: unknown,
// for raw input, and written in the decoder's order with no speakers named.
struct ChannelLayout {
  std::vector<uint32_t> speakers;
};

// The format of the samples handed to Write.
struct PcmFormat {
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 16;  // 16: native 16-bit samples; 24: three bytes a sample, most significant first
  ChannelLayout layout;
};

class WavFile {
 public:
  WavFile() = default;
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Creates the file; false with the system's reason.
  bool Create(const char* path, std::string& error);
  // Fixes the format and writes the header; called once, before the first Write.
  bool Start(const PcmFormat& format, std::string& error);
  // Appends whole sample frames; false when the file is full or cannot be written, with what fitted written.
  bool Write(std::span<const uint8_t> samples, std::string& error);
  // Completes the header and closes the file.
  bool Close(std::string& error);

  bool started() const { return started_; }
  const PcmFormat& format() const { return format_; }
  uint32_t frameBytes() const { return format_.channels * (format_.bits / 8); }
  uint64_t frames() const { return frameBytes() == 0 ? 0 : dataBytes_ / frameBytes(); }

 private:
  bool WriteHeader(std::string& error);
  void Convert(std::span<const uint8_t> samples);

  std::FILE* file_ = nullptr;
  PcmFormat format_;
  bool started_ = false;
  bool extensible_ = false;
  uint32_t mask_ = 0;
  std::vector<uint32_t> source_;  // for each channel of the file, the decoder's channel that it takes
  std::vector<uint8_t> converted_;
  uint64_t dataBytes_ = 0;
};

#endif  // ZKDECODE_WAV_FILE_H
