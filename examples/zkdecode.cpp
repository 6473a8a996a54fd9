// zkdecode: decodes a self-framing audio stream to a WAV file, as a host would, through the public header alone.
//
//   zkdecode [-d DECODER] [-r RATE] [-c CHANNELS] [-b BITS] [-l LAW] [-p] INPUT OUTPUT.wav
//   zkdecode --list
//
// Without -d the decoder is chosen by probing: every decoder that this program can set up rates the start of the
// file and its extension, and the best score wins; when none recognises anything, the extension lists decide.
// Only streams that carry their own framing are read; no container is parsed.
#include <zkaudec/aac.h>
#include <zkaudec/ac3.h>
#include <zkaudec/amr.h>
#include <zkaudec/g711.h>
#include <zkaudec/g726.h>
#include <zkaudec/lossless.h>
#include <zkaudec/lpcm.h>
#include <zkaudec/mpa.h>
#include <zkaudec/zkaudec.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What the command line asked for; 0 and null where it said nothing, so that each format takes its default.
struct Options {
  const char* decoder = nullptr;
  const char* law = nullptr;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;
  bool conceal = false;
  const char* input = nullptr;
  const char* output = nullptr;
};

uint32_t Or(uint32_t value, uint32_t fallback) { return value != 0 ? value : fallback; }

// How one decoder is opened for a stream, and how the stream is offered to it.
struct SetUp {
  Bytes record;                        // the configuration record; empty for a null record
  std::span<const uint8_t> codecData;  // the set-up data, mostly none for a self-framing stream
  uint32_t chunk = 0;                  // bytes offered per call; 0 offers all that is left
  uint32_t skip = 0;                   // bytes before the first frame, such as a file's magic number
  uint32_t rate = 0;                   // the output format to assume when the decoder does not describe it
  uint32_t channels = 0;

  // A decoder's record as its header defines it.
  template <class Record>
  void Put(const Record& value) {
    record.resize(sizeof value);
    std::memcpy(record.data(), &value, sizeof value);
  }
};

// Fills the set-up of one format from the options and the stream; false with a message when it cannot.
using SetUpFunction = bool (*)(const Options& options, std::span<const uint8_t> stream, SetUp& setUp,
                               std::string& error);

// Big-endian samples: -b 16, 20 or 24 (16), -c (2), -r (48000).
bool SetUpLpcm(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  setUp.rate = Or(options.rate, 48000);
  setUp.channels = Or(options.channels, 2);
  setUp.Put(LpcmDecConfig{sizeof(LpcmDecConfig), Or(options.bits, 16), setUp.channels, setUp.rate});
  return true;
}

// Code bytes: -l alaw (as transmitted, with the even bits inverted), alaw-plain or ulaw (alaw); -p conceals
// lost frames (none are marked here, so it only delays the output); -r (8000), -c (1).
bool SetUpG711(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string& error) {
  const std::string_view law = options.law != nullptr ? options.law : "alaw";
  if (law != "alaw" && law != "alaw-plain" && law != "ulaw") {
    error = "G.711 takes -l alaw, alaw-plain or ulaw";
    return false;
  }
  setUp.rate = Or(options.rate, 8000);
  setUp.channels = Or(options.channels, 1);
  setUp.Put(G711DecConfig{sizeof(G711DecConfig), law == "ulaw" ? uint32_t(G711LawUlaw) : uint32_t(G711LawAlaw),
                          law == "alaw" ? 1u : 0u, options.conceal ? 1u : 0u, setUp.rate, setUp.channels});
  return true;
}

// Packed code words: -b 2 to 5 bits a code (4, 32 kbit/s), -c (1); always linear output at 8000 Hz. Offered 960
// bytes at a time: whole groups of 2, 3, 4 and 5 bytes.
bool SetUpG726(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  constexpr uint32_t kWholeGroups = 960;
  setUp.rate = 8000;
  setUp.channels = Or(options.channels, 1);
  setUp.chunk = kWholeGroups;
  setUp.Put(G726DecConfig{sizeof(G726DecConfig), Or(options.bits, 4), G726DecLawLinear, setUp.channels});
  return true;
}

// MPEG audio frames, with Xing or VBRI headers; no concealment.
bool SetUpMpa(const Options&, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  constexpr uint32_t kFadeMs = 100;
  setUp.Put(MpaDecConfig{sizeof(MpaDecConfig), 0, 0, 0, 0, kFadeMs, kFadeMs});
  return true;
}

// AC-3 and E-AC-3 sync frames, every channel as coded.
bool SetUpAc3(const Options&, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  constexpr uint32_t kDecodeEac3 = 1;
  setUp.Put(Ac3DecConfig{sizeof(Ac3DecConfig), {}, Ac3DecOutputModeAsCoded, Ac3DecDualMonoFirst, kDecodeEac3, 0});
  return true;
}

// ADTS frames, with SBR, in two channels; the first frame is the set-up data, from which the decoder learns the
// stream's kind.
bool SetUpAac(const Options&, std::span<const uint8_t> stream, SetUp& setUp, std::string& error) {
  constexpr uint32_t kComplexSbr = 1, kTwoChannels = 1;
  if (stream.size() < 7 || stream[0] != 0xFF || (stream[1] & 0xF6) != 0xF0) {
    error = "AAC is read from ADTS frames only";
    return false;
  }
  const size_t frameBytes = size_t(stream[3] & 3) << 11 | size_t(stream[4]) << 3 | stream[5] >> 5;
  setUp.codecData = stream.first(std::min(frameBytes, stream.size()));
  AacDecConfig config{};
  config.size = sizeof config;
  config.sbrEnabled = 1;
  config.sbrMode = kComplexSbr;
  config.outputChannels = kTwoChannels;
  setUp.Put(config);
  return true;
}

// A FLAC stream from "fLaC": its metadata blocks are the set-up data.
bool SetUpFlac(const Options&, std::span<const uint8_t> stream, SetUp& setUp, std::string& error) {
  constexpr size_t kMarkerBytes = 4, kBlockHeaderBytes = 4;
  if (stream.size() < kMarkerBytes || std::memcmp(stream.data(), "fLaC", kMarkerBytes) != 0) {
    error = "a FLAC stream begins with fLaC";
    return false;
  }
  size_t end = kMarkerBytes;
  for (bool last = false; !last && end + kBlockHeaderBytes <= stream.size();) {
    last = (stream[end] & 0x80) != 0;
    end += kBlockHeaderBytes + (size_t(stream[end + 1]) << 16 | size_t(stream[end + 2]) << 8 | stream[end + 3]);
  }
  setUp.codecData = stream.first(std::min(end, stream.size()));
  setUp.Put(FlacConfig{sizeof(FlacConfig), 0});
  return true;
}

// AMR-NB frames in the storage format, after the "#!AMR\n" of a file when it is there.
bool SetUpAmrNb(const Options&, std::span<const uint8_t> stream, SetUp& setUp, std::string&) {
  constexpr std::string_view kMagic = "#!AMR\n";
  if (stream.size() >= kMagic.size() && std::memcmp(stream.data(), kMagic.data(), kMagic.size()) == 0)
    setUp.skip = kMagic.size();
  setUp.Put(AmrNbDecConfig{sizeof(AmrNbDecConfig), AmrNbDecFormatStorage, 0});
  return true;
}

// Every identifier under the name its cases go by. A decoder becomes readable here with its set-up function.
struct Format {
  const char* name;
  const GUID* id;
  SetUpFunction setUp;
};

const Format kFormats[] = {
    {"aac", &IID_AacDecoder, SetUpAac},
    {"ac3", &IID_Ac3Decoder, SetUpAc3},
    {"alac", &IID_AlacDecoder, nullptr},
    {"amrnb", &IID_AmrNbDecoder, SetUpAmrNb},
    {"amrwb", &IID_AmrWbDecoder, nullptr},
    {"ape", &IID_ApeDecoder, nullptr},
    {"bsac", &IID_BsacDecoder, nullptr},
    {"dra", &IID_DraDecoder, nullptr},
    {"evrc", &IID_EvrcDecoder, nullptr},
    {"flac", &IID_FlacDecoder, SetUpFlac},
    {"g711", &IID_G711Decoder, SetUpG711},
    {"g723", &IID_G723Decoder, nullptr},
    {"g726", &IID_G726Decoder, SetUpG726},
    {"g729", &IID_G729Decoder, nullptr},
    {"ima", &IID_ImaDecoder, nullptr},
    {"lpcm", &IID_LpcmDecoder, SetUpLpcm},
    {"celp", &IID_Mp4CelpDecoder, nullptr},
    {"hvxc", &IID_Mp4HvxcDecoder, nullptr},
    {"mpa", &IID_MpaDecoder, SetUpMpa},
    {"msadpcm", &IID_MsAdpcmDecoder, nullptr},
    {"nellymoser", &IID_NellymoserDecoder, nullptr},
    {"cook", &IID_RaG2Decoder, nullptr},
    {"rall", &IID_RallDecoder, nullptr},
    {"swfadpcm", &IID_SwfAdpcmDecoder, nullptr},
    {"vorbis", &IID_VorbisDecoder, nullptr},
    {"wma", &IID_WmaDecoder, nullptr},
};

struct Meaning {
  int32_t result;
  const char* text;
};

constexpr Meaning kMeanings[] = {
    {CodecErrNeedInput, "the input ends inside a frame, or is shorter than one decoding step"},
    {CodecErrOutputTooSmall, "the output buffer is too small for one decoded frame"},
    {CodecErrUnsupported, "the stream uses a kind, tool or setting that the decoder does not support"},
    {CodecErrBadData, "the stream is corrupt"},
    {CodecErrParamNotFound, "the decoder has no such parameter"},
    {E_POINTER, "a required pointer is null"},
    {E_INVALIDARG, "the configuration holds a size or setting out of range"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_FAIL, "the decoder cannot use this set-up"},
    {E_UNEXPECTED, "the decoder is not ready for this call"},
    {E_NOINTERFACE, "this library does not serve the decoder"},
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "zkdecode: %s\n", message.c_str());
  return 1;
}

std::string Describe(int32_t result) {
  const char* text = "an unknown result";
  for (const Meaning& meaning : kMeanings)
    if (meaning.result == result) text = meaning.text;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return std::string(text) + " (" + code + ")";
}

bool ReadFile(const char* path, Bytes& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t block[65536];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + got);
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

// The file's extension, lower-case, as the wide text that the probe and the extension lists use.
std::u16string Extension(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  std::u16string extension;
  if (dot == std::string_view::npos) return extension;
  for (char c : name.substr(dot)) extension += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

const DecoderApi* Api(const Format& format) {
  const DecoderApi* api = nullptr;
  return GetDllInterface(format.id, &api) == S_OK ? api : nullptr;
}

// One open decoder, released when it goes.
class Decoder {
 public:
  Decoder(const DecoderApi* api, const SetUp& setUp) : api_(api) {
    result_ = api_->DecoderCreate(&handle_, nullptr, setUp.record.empty() ? nullptr : setUp.record.data(),
                                  setUp.codecData.data(), static_cast<uint32_t>(setUp.codecData.size()));
  }
  ~Decoder() {
    if (handle_ != nullptr) api_->DecoderRelease(handle_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  int32_t result() const { return result_; }
  const DecoderApi& api() const { return *api_; }
  DecoderHandle* handle() const { return handle_; }

 private:
  const DecoderApi* api_;
  DecoderHandle* handle_ = nullptr;
  int32_t result_;
};

// A description with room for the longest decoder-specific tail.
struct Description {
  StreamDescription common;
  uint8_t tail[512 - sizeof(StreamDescription)];
};

uint32_t ProbeScore(const Decoder& decoder, std::span<const uint8_t> stream, const std::u16string& extension) {
  constexpr size_t kProbeBytes = 65536;
  Description description{};
  uint32_t score = 0;
  const int32_t result = decoder.api().DecoderProbe(
      decoder.handle(), stream.data(), static_cast<uint32_t>(std::min(stream.size(), kProbeBytes)), ProbeModeContent,
      extension.c_str(), 0, &score, &description.common);
  return result == S_OK ? score : 0;
}

bool ListsExtension(const DecoderApi& api, const std::u16string& extension) {
  char16_t list[256] = {};
  uint32_t size = 0;
  if (extension.size() < 2 || api.DecoderGetParam(nullptr, CodecParamExtensions, list, sizeof list - 2, &size) != 0)
    return false;
  const std::u16string_view entries(list);
  for (size_t at = 0; at <= entries.size();) {
    const size_t end = std::min(entries.find(u';', at), entries.size());
    if (entries.substr(at, end - at) == extension) return true;
    at = end + 1;
  }
  return false;
}

// The format to decode with: the one named, else the best probe score, else the first whose list holds the
// extension.
const Format* Choose(const Options& options, std::span<const uint8_t> stream, std::string& error) {
  if (options.decoder != nullptr) {
    for (const Format& format : kFormats) {
      if (std::strcmp(format.name, options.decoder) != 0) continue;
      if (format.setUp == nullptr)
        error = std::string("zkdecode cannot set up ") + format.name + " yet";
      else if (Api(format) == nullptr)
        error = std::string(format.name) + ": " + Describe(E_NOINTERFACE);
      return error.empty() ? &format : nullptr;
    }
    error = std::string("no decoder is called ") + options.decoder + " (see --list)";
    return nullptr;
  }
  const std::u16string extension = Extension(options.input);
  const Format* best = nullptr;
  uint32_t bestScore = 0;
  for (const Format& format : kFormats) {
    const DecoderApi* api = Api(format);
    SetUp setUp;
    std::string ignored;
    if (api == nullptr || format.setUp == nullptr || !format.setUp(options, stream, setUp, ignored)) continue;
    const Decoder decoder(api, setUp);
    const uint32_t score = decoder.result() == S_OK ? ProbeScore(decoder, stream, extension) : 0;
    if (score > bestScore) best = &format, bestScore = score;
  }
  if (best != nullptr) return best;
  for (const Format& format : kFormats) {
    const DecoderApi* api = Api(format);
    if (api != nullptr && format.setUp != nullptr && ListsExtension(*api, extension)) return &format;
  }
  error = "no decoder recognises the file; name one with -d";
  return nullptr;
}

// The decoded samples and their format.
struct Pcm {
  Bytes bytes;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 16;  // 16: native 16-bit samples; 24: three bytes a sample, most significant first
};

void DescribeOutput(const Decoder& decoder, const SetUp& setUp, Pcm& pcm) {
  Description description{};
  uint32_t size = 0;
  const bool described = decoder.api().DecoderGetParam(decoder.handle(), CodecParamStreamDescription, &description,
                                                       sizeof description, &size) == S_OK;
  const StreamDescription& stream = description.common;
  pcm.rate = described && stream.sampleRate != 0 ? stream.sampleRate : setUp.rate;
  pcm.channels = described && stream.channels != 0 ? stream.channels : setUp.channels;
  // Only LPCM's 20- and 24-bit output differs from 16-bit samples.
  pcm.bits = described && (stream.bitsPerSample == 20 || stream.bitsPerSample == 24) ? 24 : 16;
}

// Offers the stream call by call until it is used up. False with a message on the first failure, with what was
// decoded before it kept.
bool Decode(const Decoder& decoder, const SetUp& setUp, std::span<const uint8_t> stream, Pcm& pcm, std::string& error) {
  constexpr size_t kLargestOutput = size_t(64) << 20;
  constexpr int kMostIdleCalls = 64;
  Bytes output(size_t(1) << 16);
  size_t at = 0;
  uint32_t chunk = setUp.chunk;
  bool described = false;
  for (int idle = 0;;) {
    const size_t left = stream.size() - at;
    const uint32_t offered = static_cast<uint32_t>(chunk != 0 ? std::min<size_t>(chunk, left) : left);
    const uint8_t* input = left != 0 ? stream.data() + at : output.data();  // never null, even for no input
    uint32_t used = 0, written = 0, flags = 0;
    const int32_t result = decoder.api().DecoderDecode(decoder.handle(), nullptr, input, offered, &used, output.data(),
                                                       static_cast<uint32_t>(output.size()), &written, 0, &flags);
    if (result == CodecErrOutputTooSmall && output.size() < kLargestOutput) {
      output.resize(output.size() * 2);
      continue;
    }
    if (result == CodecErrNeedInput && offered < left) {
      chunk = offered * 2;
      continue;
    }
    // What is left when the decoder asks for more is an incomplete last frame, or nothing.
    if (result == CodecErrNeedInput) break;
    if (result != S_OK) {
      error = "byte " + std::to_string(at) + ": " + Describe(result);
      return false;
    }
    if (used > offered || written > output.size()) {
      error = "byte " + std::to_string(at) + ": the decoder reports more bytes than it was given";
      return false;
    }
    if (written != 0 && !described) {
      DescribeOutput(decoder, setUp, pcm);
      described = true;
    } else if ((flags & CodecFlagFormatChanged) != 0 && described) {
      std::fprintf(stderr, "zkdecode: byte %zu: the format changes; the file keeps the first one\n", at);
    }
    pcm.bytes.insert(pcm.bytes.end(), output.begin(), output.begin() + written);
    at += used;
    // A decoder may hand out held output without taking input, but not forever; with nothing left, the calls
    // go on only while output still comes.
    idle = used != 0 ? 0 : idle + 1;
    if (left == 0 && written == 0) break;
    if (idle > kMostIdleCalls || (used == 0 && written == 0 && left != 0)) {
      error = "byte " + std::to_string(at) + ": the decoder makes no progress";
      return false;
    }
  }
  if (!described) DescribeOutput(decoder, setUp, pcm);
  return true;
}

void PutLittleEndian(Bytes& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
}

bool WriteWav(const char* path, const Pcm& pcm) {
  const uint32_t sampleBytes = pcm.bits / 8;
  const uint32_t frameBytes = sampleBytes * pcm.channels;
  Bytes data = pcm.bytes;
  data.resize(data.size() / frameBytes * frameBytes);
  if (pcm.bits == 24) {
    for (size_t i = 0; i + 2 < data.size(); i += 3) std::swap(data[i], data[i + 2]);
  } else if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  }
  Bytes header;
  const auto tag = [&](const char* text) { header.insert(header.end(), text, text + 4); };
  const uint32_t dataBytes = static_cast<uint32_t>(data.size());
  tag("RIFF");
  PutLittleEndian(header, 36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  PutLittleEndian(header, 16, 4);
  PutLittleEndian(header, 1, 2);  // integer PCM
  PutLittleEndian(header, pcm.channels, 2);
  PutLittleEndian(header, pcm.rate, 4);
  PutLittleEndian(header, pcm.rate * frameBytes, 4);
  PutLittleEndian(header, frameBytes, 2);
  PutLittleEndian(header, pcm.bits, 2);
  tag("data");
  PutLittleEndian(header, dataBytes, 4);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool wrote = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                     std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && wrote;
}

int Usage() {
  std::fputs(
      "usage: zkdecode [-d DECODER] [-r RATE] [-c CHANNELS] [-b BITS] [-l LAW] [-p] INPUT OUTPUT.wav\n"
      "       zkdecode --list\n"
      "  -d  the decoder (as --list names it); without it the decoder is found by probing\n"
      "  -r, -c  sample rate and channels of a raw stream\n"
      "  -b  bits: LPCM 16, 20 or 24; G.726 2 to 5 a code word\n"
      "  -l  G.711 law: alaw, alaw-plain (even bits not inverted) or ulaw\n"
      "  -p  G.711 packet-loss concealment on\n",
      stderr);
  return 2;
}

bool ParseNumber(const char* text, uint32_t& value) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(text, &end, 10);
  value = static_cast<uint32_t>(number);
  return *text != '\0' && *end == '\0' && number <= UINT32_MAX;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (word == "--list") {
      for (const Format& format : kFormats)
        if (Api(format) != nullptr) std::printf("%s\n", format.name);
      return 0;
    }
    if (word == "-p") {
      options.conceal = true;
    } else if (word.size() == 2 && word[0] == '-' && value != nullptr) {
      ++i;
      bool valid = true;
      switch (word[1]) {
        case 'd':
          options.decoder = value;
          break;
        case 'l':
          options.law = value;
          break;
        case 'r':
          valid = ParseNumber(value, options.rate);
          break;
        case 'c':
          valid = ParseNumber(value, options.channels);
          break;
        case 'b':
          valid = ParseNumber(value, options.bits);
          break;
        default:
          valid = false;
      }
      if (!valid) return Usage();
    } else if (word.size() > 1 && word[0] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();
  options.input = files[0];
  options.output = files[1];

  Bytes stream;
  if (!ReadFile(options.input, stream)) return Fail(std::string("cannot read ") + options.input);
  std::string error;
  const Format* format = Choose(options, stream, error);
  if (format == nullptr) return Fail(error);
  SetUp setUp;
  if (!format->setUp(options, stream, setUp, error)) return Fail(error);
  const Decoder decoder(Api(*format), setUp);
  if (decoder.result() != S_OK) return Fail(std::string(format->name) + ": cannot open: " + Describe(decoder.result()));

  Pcm pcm;
  const bool decoded =
      Decode(decoder, setUp, std::span(stream).subspan(std::min<size_t>(setUp.skip, stream.size())), pcm, error);
  if (!decoded && pcm.bytes.empty()) return Fail(std::string(format->name) + ": " + error);
  if (pcm.bytes.empty()) return Fail(std::string(format->name) + ": the file holds no whole frame");
  if (pcm.channels == 0 || pcm.rate == 0) return Fail(std::string(format->name) + ": the output format is unknown");
  if (!WriteWav(options.output, pcm)) return Fail(std::string("cannot write ") + options.output);
  const size_t frames = pcm.bytes.size() / (pcm.bits / 8 * pcm.channels);
  std::printf("%s: %zu samples of %u channels at %u Hz, %u bits, to %s\n", format->name, frames, pcm.channels, pcm.rate,
              pcm.bits, options.output);
  if (!decoded) return Fail(std::string(format->name) + ": " + error + "; the file holds what came before");
  return 0;
}
