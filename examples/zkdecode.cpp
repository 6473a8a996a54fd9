// zkdecode: decodes a self-framing audio stream to a WAV file, as a player would, through the public header alone.
//
//   zkdecode [-d DECODER] [-r RATE] [-c CHANNELS] [-b BITS] [-l LAW] [-p] INPUT OUTPUT.wav
//   zkdecode --list | --help | --version
//
// Without -d the decoder is chosen by the file: an AMR file by its magic, else every decoder that this program
// can set up rates the start of the file and its extension, and the best score wins; where several score the
// same, each decodes the first frames and the one that decodes most of them wins; where none recognises
// anything, the extension lists decide. Only streams that carry their own framing are read; no container is
// parsed.
//
// The file is read in pieces and the WAV file written as the samples come. Damage does not stop the decoding:
// a bad frame is passed over (or concealed, where the decoder does), its place in the timeline is kept with
// silence, and stderr says where and how much was lost. At the end, calls with no input hand out what the
// decoder still holds.
#include "input_file.h"
#include "wav_file.h"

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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The exit status: documented in Usage() and the README.
enum ExitStatus {
  kExitDecoded = 0,  // the whole stream decoded cleanly
  kExitFailed = 1,   // nothing usable was decoded, or decoding had to stop early
  kExitUsage = 2,    // the command line is wrong
  kExitDamaged = 3,  // decoded to the end, but frames were lost or concealed, bytes passed over, or the end cut
};

constexpr size_t kProbeBytes = 65536;          // what the probes and the trial decodes look at
constexpr size_t kWindowBytes = 65536;         // what one call is offered at first
constexpr size_t kMostWindowBytes = 16 << 20;  // the largest frame this program waits for
constexpr size_t kMostOutputBytes = 64 << 20;  // the largest output of one call
constexpr int kMostIdleCalls = 64;             // calls in a row that neither take input nor give output
constexpr int kMostDrainCalls = 64;            // calls with no input at the end
constexpr int kTrialCalls = 8;                 // calls of a trial decode, when probe scores tie
constexpr int kMostListedDamage = 20;          // damaged places described one by one
constexpr uint32_t kMostChannels = 8;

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

// Does a frame begin at the start of these bytes? Where a decoder passes over bytes to reach its next frame,
// this tells the host that the bytes it passed over were not part of the frame it decoded.
using FrameStartTest = bool (*)(std::span<const uint8_t> bytes);

// How one decoder is opened for a stream, and how the stream is offered to it.
struct SetUp {
  Bytes record;        // the configuration record; empty for a null record
  Bytes codecData;     // the set-up data, mostly none for a self-framing stream
  uint32_t chunk = 0;  // bytes offered per call; 0 offers what the window holds
  uint32_t rate = 0;   // the output format to assume when the decoder does not describe it
  uint32_t channels = 0;
  ChannelLayout layout;        // the speakers of the decoder's output channels, where known
  bool layoutAddsLfe = false;  // the layout lacks an LFE channel that the output may add last
  FrameStartTest frameStart = nullptr;

  // A decoder's record as its header defines it.
  template <class Record>
  void Put(const Record& value) {
    record.resize(sizeof value);
    std::memcpy(record.data(), &value, sizeof value);
  }
};

// Fills the set-up of one format from the options and the start of the stream; false with a message when it
// cannot.
using SetUpFunction = bool (*)(const Options& options, std::span<const uint8_t> head, SetUp& setUp, std::string& error);

// ---- The formats that zkdecode reads from a bare file

// Big-endian samples: -b 16, 20 or 24 (16), -c (2), -r (48000).
bool SetUpLpcm(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string& error) {
  const uint32_t bits = Or(options.bits, 16);
  if (bits != 16 && bits != 20 && bits != 24) {
    error = "-b " + std::to_string(bits) + ": LPCM takes 16, 20 or 24 bits";
    return false;
  }
  setUp.rate = Or(options.rate, 48000);
  setUp.channels = Or(options.channels, 2);
  setUp.Put(LpcmDecConfig{sizeof(LpcmDecConfig), bits, setUp.channels, setUp.rate});
  return true;
}

// Code bytes: -l alaw (as transmitted, with the even bits inverted), alaw-plain or ulaw (alaw); -p conceals
// lost frames (none are marked here, so it only delays the output); -r (8000), -c (1).
bool SetUpG711(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string& error) {
  const std::string_view law = options.law != nullptr ? options.law : "alaw";
  if (law != "alaw" && law != "alaw-plain" && law != "ulaw") {
    error = "-l " + std::string(law) + ": G.711 takes alaw, alaw-plain or ulaw";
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
bool SetUpG726(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string& error) {
  constexpr uint32_t kWholeGroups = 960;
  const uint32_t bits = Or(options.bits, 4);
  if (bits < 2 || bits > 5) {
    error = "-b " + std::to_string(bits) + ": G.726 takes 2 to 5 bits a code word";
    return false;
  }
  setUp.rate = 8000;
  setUp.channels = Or(options.channels, 1);
  setUp.chunk = kWholeGroups;
  setUp.Put(G726DecConfig{sizeof(G726DecConfig), bits, G726DecLawLinear, setUp.channels});
  return true;
}

bool MpaFrameStart(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

// MPEG audio frames, with Xing or VBRI headers; -p turns the concealment on (the output is then a frame late,
// and the last frame comes out of the drain).
bool SetUpMpa(const Options& options, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  constexpr uint32_t kFadeMs = 100;
  setUp.Put(MpaDecConfig{sizeof(MpaDecConfig), options.conceal ? 1u : 0u, 0, 0, 0, kFadeMs, kFadeMs});
  setUp.frameStart = MpaFrameStart;
  return true;
}

bool Ac3FrameStart(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && ((bytes[0] == 0x0B && bytes[1] == 0x77) || (bytes[0] == 0x77 && bytes[1] == 0x0B));
}

// The speakers of an audio coding mode (acmod) as the decoder writes them in coded order; the LFE, when the
// stream has one, comes last.
ChannelLayout Ac3Layout(uint32_t acmod) {
  switch (acmod) {
    case 1:
      return {{kFrontCentre}};
    case 3:
      return {{kFrontLeft, kFrontCentre, kFrontRight}};
    case 4:
      return {{kFrontLeft, kFrontRight, kBackCentre}};
    case 5:
      return {{kFrontLeft, kFrontCentre, kFrontRight, kBackCentre}};
    case 6:
      return {{kFrontLeft, kFrontRight, kBackLeft, kBackRight}};
    case 7:
      return {{kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight}};
    default:
      return {{kFrontLeft, kFrontRight}};  // 2/0, and the two programmes of 1+1
  }
}

// AC-3 and E-AC-3 sync frames, every channel as coded. The layout comes from the first sync frame's acmod: in
// AC-3 (bsid up to 10) the top three bits of byte 6, in E-AC-3 bits 3 to 1 of byte 4; input whose 16-bit words
// are swapped is read swapped.
bool SetUpAc3(const Options&, std::span<const uint8_t> head, SetUp& setUp, std::string&) {
  constexpr uint32_t kDecodeEac3 = 1, kLastAc3Bsid = 10;
  setUp.Put(Ac3DecConfig{sizeof(Ac3DecConfig), {}, Ac3DecOutputModeAsCoded, Ac3DecDualMonoFirst, kDecodeEac3, 0});
  setUp.frameStart = Ac3FrameStart;
  for (size_t at = 0; at + 8 <= head.size(); ++at) {
    if (!Ac3FrameStart(head.subspan(at))) continue;
    const bool swapped = head[at] == 0x77;
    const auto byte = [&](size_t i) { return head[at + (swapped ? i ^ 1 : i)]; };
    const uint32_t bsid = byte(5) >> 3;
    setUp.layout = Ac3Layout(bsid <= kLastAc3Bsid ? byte(6) >> 5 : (byte(4) >> 1) & 7);
    setUp.layoutAddsLfe = true;
    break;
  }
  return true;
}

bool AdtsFrameStart(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0;
}

// Whether the first frames of a stream, decoded to two channels through a scratch instance, ever differ between
// left and right: a mono stream that carries parametric stereo does.
bool DecodesToStereo(const SetUp& setUp, std::span<const uint8_t> head);

// ADTS frames, with SBR; the first frame is the set-up data, from which the decoder learns the stream's kind. The
// output keeps the stream's channels: one for mono (two where parametric stereo makes it stereo), two for stereo,
// six (C L R Ls Rs LFE) for more.
bool SetUpAac(const Options&, std::span<const uint8_t> head, SetUp& setUp, std::string& error) {
  constexpr uint32_t kComplexSbr = 1, kOneChannel = 0, kTwoChannels = 1, kSixChannels = 2;
  if (head.size() < 7 || !AdtsFrameStart(head)) {
    error = "AAC is read from ADTS frames only";
    return false;
  }
  const size_t frameBytes = size_t(head[3] & 3) << 11 | size_t(head[4]) << 3 | head[5] >> 5;
  const uint32_t channelConfiguration = (head[2] & 1) << 2 | head[3] >> 6;
  setUp.codecData.assign(head.begin(), head.begin() + std::min(frameBytes, head.size()));
  setUp.frameStart = AdtsFrameStart;
  AacDecConfig config{};
  config.size = sizeof config;
  config.sbrEnabled = 1;
  config.sbrMode = kComplexSbr;
  config.outputChannels = channelConfiguration > 2 ? kSixChannels : kTwoChannels;
  setUp.Put(config);
  if (channelConfiguration > 2) {
    setUp.layout = {{kFrontCentre, kFrontLeft, kFrontRight, kBackLeft, kBackRight, kLowFrequency}};
  } else if (channelConfiguration == 1 && !DecodesToStereo(setUp, head)) {
    config.outputChannels = kOneChannel;
    setUp.Put(config);
  }
  return true;
}

bool FlacFrameStart(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xFE) == 0xF8;
}

// A FLAC stream from "fLaC": its metadata blocks are the set-up data (as far as the start of the file holds
// them: STREAMINFO comes first).
bool SetUpFlac(const Options&, std::span<const uint8_t> head, SetUp& setUp, std::string& error) {
  constexpr size_t kMarkerBytes = 4, kBlockHeaderBytes = 4;
  if (head.size() < kMarkerBytes || std::memcmp(head.data(), "fLaC", kMarkerBytes) != 0) {
    error = "a FLAC stream begins with fLaC";
    return false;
  }
  size_t end = kMarkerBytes;
  for (bool last = false; !last && end + kBlockHeaderBytes <= head.size();) {
    last = (head[end] & 0x80) != 0;
    end += kBlockHeaderBytes + (size_t(head[end + 1]) << 16 | size_t(head[end + 2]) << 8 | head[end + 3]);
  }
  setUp.codecData.assign(head.begin(), head.begin() + std::min(end, head.size()));
  setUp.frameStart = FlacFrameStart;
  setUp.Put(FlacConfig{sizeof(FlacConfig), 0});
  return true;
}

constexpr std::string_view kAmrNbMagic = "#!AMR\n";
constexpr std::string_view kAmrWbMagic = "#!AMR-WB\n";

bool StartsWith(std::span<const uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// AMR-NB frames in the storage format, after the "#!AMR\n" of a file when it is there.
bool SetUpAmrNb(const Options&, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  setUp.Put(AmrNbDecConfig{sizeof(AmrNbDecConfig), AmrNbDecFormatStorage, 0});
  return true;
}

// AMR-WB frames in the storage format, after the "#!AMR-WB\n" of a file when it is there.
bool SetUpAmrWb(const Options&, std::span<const uint8_t>, SetUp& setUp, std::string&) {
  setUp.Put(AmrWbDecConfig{sizeof(AmrWbDecConfig), AmrWbDecFramingStorage});
  return true;
}

// Every identifier under the name its cases go by. A decoder is read from a bare file when it has a set-up
// function; for the others, what a host must bring from the container.
struct Format {
  const char* name;
  const GUID* id;
  SetUpFunction setUp;
  const char* reads;  // what zkdecode reads, or what the decoder needs that a bare file does not give
  std::string_view magic = {};
};

const Format kFormats[] = {
    {"aac", &IID_AacDecoder, SetUpAac, "ADTS frames"},
    {"ac3", &IID_Ac3Decoder, SetUpAc3, "AC-3 and E-AC-3 sync frames"},
    {"alac", &IID_AlacDecoder, nullptr, "the 36-byte magic cookie and one packet a call, from an MP4 or MOV file"},
    {"amrnb", &IID_AmrNbDecoder, SetUpAmrNb, "storage frames, after the #!AMR magic of a .amr file", kAmrNbMagic},
    {"amrwb", &IID_AmrWbDecoder, SetUpAmrWb, "storage frames, after the #!AMR-WB magic of a .awb file", kAmrWbMagic},
    {"ape", &IID_ApeDecoder, nullptr, "the file's descriptor and header as ApeExtraData, then one frame a packet"},
    {"bsac", &IID_BsacDecoder, nullptr, "the AudioSpecificConfig and one access unit a call, from an MP4 file"},
    {"dra", &IID_DraDecoder, nullptr, "DRA frames; this build lacks their code tables"},
    {"evrc", &IID_EvrcDecoder, nullptr, "24-byte packets with their rate words; this build lacks its code books"},
    {"flac", &IID_FlacDecoder, SetUpFlac, "a FLAC stream from its fLaC marker"},
    {"g711", &IID_G711Decoder, SetUpG711, "raw A-law or mu-law code bytes (-l, -p, -r, -c)"},
    {"g723", &IID_G723Decoder, nullptr, "one frame a call, its bounds from the container or RTP packets"},
    {"g726", &IID_G726Decoder, SetUpG726, "raw packed code words (-b, -c)"},
    {"g729", &IID_G729Decoder, nullptr, "one frame a call, serial or packed, from the container or RTP packets"},
    {"ima", &IID_ImaDecoder, nullptr, "the channels, block align and code size of a WAVE fmt chunk, one block a call"},
    {"lpcm", &IID_LpcmDecoder, SetUpLpcm, "raw big-endian samples (-b, -c, -r)"},
    {"celp", &IID_Mp4CelpDecoder, nullptr,
     "the AudioSpecificConfigs and access units, with their side record, from MP4"},
    {"hvxc", &IID_Mp4HvxcDecoder, nullptr,
     "the AudioSpecificConfigs and access units, with their side record, from MP4"},
    {"mpa", &IID_MpaDecoder, SetUpMpa, "MPEG audio frames (-p conceals bad frames)"},
    {"msadpcm", &IID_MsAdpcmDecoder, nullptr,
     "the channels, rate and block align of a WAVE fmt chunk, one block a call"},
    {"nellymoser", &IID_NellymoserDecoder, nullptr, "the rate and the 64-byte blocks of FLV audio tags"},
    {"cook", &IID_RaG2Decoder, nullptr,
     "the opaque data and frame size of a RealMedia stream, and a side record a call"},
    {"rall", &IID_RallDecoder, nullptr, "the LSD: opaque data of a RealMedia stream, one frame a call"},
    {"swfadpcm", &IID_SwfAdpcmDecoder, nullptr, "the rate, the channels and each audio tag's payload from FLV"},
    {"vorbis", &IID_VorbisDecoder, nullptr, "the three header packets and one audio packet a call, from Ogg"},
    {"wma", &IID_WmaDecoder, nullptr, "the stream's format record and its packets of block-align bytes, from ASF"},
};

// ---- Results and the decoder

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

std::string Describe(int32_t result) {
  const char* text = "an unknown result";
  for (const Meaning& meaning : kMeanings)
    if (meaning.result == result) text = meaning.text;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return std::string(text) + " (" + code + ")";
}

void Say(const std::string& message) { std::fprintf(stderr, "zkdecode: %s\n", message.c_str()); }

int Fail(const std::string& message) {
  Say(message);
  return kExitFailed;
}

const DecoderApi* Api(const Format& format) {
  const DecoderApi* api = nullptr;
  return GetDllInterface(format.id, &api) == S_OK ? api : nullptr;
}

// What one Decode call gave.
struct Call {
  int32_t result = 0;
  uint32_t used = 0;
  uint32_t written = 0;
  uint32_t flags = 0;
};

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

  // One call; an empty input is offered as a call with no input (never through a null pointer).
  Call Decode(std::span<const uint8_t> input, Bytes& output) const {
    Call call;
    const uint8_t* bytes = input.empty() ? output.data() : input.data();
    call.result =
        api_->DecoderDecode(handle_, nullptr, bytes, static_cast<uint32_t>(input.size()), &call.used, output.data(),
                            static_cast<uint32_t>(output.size()), &call.written, 0, &call.flags);
    // A decoder's word is trusted no further than the buffers it was given.
    call.used = std::min<uint32_t>(call.used, static_cast<uint32_t>(input.size()));
    call.written = std::min<uint32_t>(call.written, static_cast<uint32_t>(output.size()));
    return call;
  }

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

bool GetDescription(const Decoder& decoder, Description& description) {
  uint32_t size = 0;
  return decoder.api().DecoderGetParam(decoder.handle(), CodecParamStreamDescription, &description, sizeof description,
                                       &size) == S_OK;
}

// Decodes up to `calls` calls of the start of a stream with a scratch instance: the frames that came out whole,
// less those that failed. Used to break a tie between probe scores and to learn what a stream holds.
int TrialDecode(const Decoder& decoder, std::span<const uint8_t> head, int calls) {
  Bytes output(size_t(1) << 18);
  int frames = 0;
  for (size_t at = 0; calls-- > 0 && at < head.size();) {
    const Call call = decoder.Decode(head.subspan(at), output);
    if (call.result == CodecErrNeedInput || (call.result == S_OK && call.used == 0 && call.written == 0)) break;
    if (call.result == S_OK && call.written != 0 && (call.flags & CodecFlagConcealed) == 0) ++frames;
    if (call.result != S_OK) --frames;
    at += std::max<uint32_t>(call.used, call.result == S_OK ? 0 : 1);
    if (call.result != S_OK && call.result != CodecErrBadData) break;
  }
  return frames;
}

bool DecodesToStereo(const SetUp& setUp, std::span<const uint8_t> head) {
  constexpr int kMostCalls = 48;  // about a second of audio
  const DecoderApi* api = nullptr;
  if (GetDllInterface(&IID_AacDecoder, &api) != S_OK) return true;
  const Decoder decoder(api, setUp);
  if (decoder.result() != S_OK) return true;
  Bytes output(size_t(1) << 16);
  for (size_t at = 0, call = 0; call < kMostCalls && at < head.size(); ++call) {
    const Call decoded = decoder.Decode(head.subspan(at), output);
    if (decoded.result != S_OK && decoded.result != CodecErrBadData) break;
    at += std::max<uint32_t>(decoded.used, 1);
    // Whole 16-bit left and right pairs: a pair whose halves differ is stereo.
    for (size_t pair = 0; pair + 4 <= decoded.written; pair += 4)
      if (std::memcmp(&output[pair], &output[pair + 2], 2) != 0) return true;
  }
  return false;
}

// ---- Choosing the decoder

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

uint32_t ProbeScore(const Decoder& decoder, std::span<const uint8_t> head, const std::u16string& extension) {
  Description description{};
  uint32_t score = 0;
  const int32_t result = decoder.api().DecoderProbe(
      decoder.handle(), head.data(), static_cast<uint32_t>(std::min(head.size(), kProbeBytes)), ProbeModeContent,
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

const Format* Named(const char* name, std::string& error) {
  for (const Format& format : kFormats) {
    if (std::strcmp(format.name, name) != 0) continue;
    if (Api(format) == nullptr)
      error = std::string(format.name) + ": " + Describe(E_NOINTERFACE);
    else if (format.setUp == nullptr)
      error = std::string(format.name) + " is not read from a bare file: it needs " + format.reads;
    return error.empty() ? &format : nullptr;
  }
  error = std::string("no decoder is called ") + name + " (see --list)";
  return nullptr;
}

// A candidate of the probe: the format and its score, or, in a tie, its trial decode.
struct Candidate {
  const Format* format;
  uint32_t score;
  int frames = 0;
};

// The format to decode with: the one named, else the one whose magic the file begins with, else the best probe
// score (a tie broken by trial decodes, then by the table's order), else the first whose list holds the
// extension.
const Format* Choose(const Options& options, std::span<const uint8_t> head, std::string& error) {
  if (options.decoder != nullptr) return Named(options.decoder, error);
  for (const Format& format : kFormats)
    if (!format.magic.empty() && StartsWith(head, format.magic) && Api(format) != nullptr) return &format;
  const std::u16string extension = Extension(options.input);
  std::vector<Candidate> candidates;
  for (const Format& format : kFormats) {
    const DecoderApi* api = Api(format);
    SetUp setUp;
    std::string ignored;
    if (api == nullptr || format.setUp == nullptr || !format.setUp(options, head, setUp, ignored)) continue;
    const Decoder decoder(api, setUp);
    const uint32_t score = decoder.result() == S_OK ? ProbeScore(decoder, head, extension) : 0;
    if (score != 0) candidates.push_back({&format, score});
  }
  if (!candidates.empty()) {
    const uint32_t best = std::max_element(candidates.begin(), candidates.end(), [](auto& a, auto& b) {
                            return a.score < b.score;
                          })->score;
    std::erase_if(candidates, [&](const Candidate& candidate) { return candidate.score != best; });
    if (candidates.size() > 1) {
      for (Candidate& candidate : candidates) {
        SetUp setUp;
        std::string ignored;
        candidate.format->setUp(options, head, setUp, ignored);
        const Decoder decoder(Api(*candidate.format), setUp);
        candidate.frames = decoder.result() == S_OK ? TrialDecode(decoder, head, kTrialCalls) : -kTrialCalls;
      }
    }
    // The first of the most frames: max_element keeps the first of equals.
    return std::max_element(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.frames < b.frames; })
        ->format;
  }
  for (const Format& format : kFormats) {
    const DecoderApi* api = Api(format);
    if (api != nullptr && format.setUp != nullptr && ListsExtension(*api, extension)) return &format;
  }
  error = "no decoder recognises the file; name one with -d";
  return nullptr;
}

// ---- Decoding

// What the stream lost, place by place, for the report on stderr.
class DamageReport {
 public:
  // A call failed with bad data at `offset`; `silentSamples` samples a channel stand in for the frame.
  void BadFrame(uint64_t offset, int32_t result, uint64_t silentSamples) {
    Open(offset, result);
    ++place_.lost;
    place_.silent += silentSamples;
  }
  void Concealed(uint64_t offset) {
    Open(offset, 0);
    ++place_.concealed;
  }
  // Bytes passed over to reach the next frame; `lostFrames` frames they are taken to have held.
  void Skipped(uint64_t offset, uint64_t bytes, uint64_t lostFrames, uint64_t silentSamples) {
    Open(offset, 0);
    place_.skipped += bytes;
    place_.lost += lostFrames;
    place_.silent += silentSamples;
  }
  // A frame came out whole: the place of damage before it, if any, is complete.
  void Clean() { Close(); }
  void Cut(uint64_t offset, uint64_t bytes) {
    Close();
    cut_ = bytes;
    Say("byte " + std::to_string(offset) + ": the stream ends inside a frame; its last " + std::to_string(bytes) +
        " bytes are not a whole frame and are not decoded");
  }
  bool any() const { return places_ != 0 || cut_ != 0; }

  // The closing summary; nothing when nothing was lost.
  void Summarise() {
    Close();
    if (!any()) return;
    std::string text = "damage:";
    const auto add = [&](uint64_t count, const std::string& what) {
      if (count != 0) text += (text.back() == ':' ? " " : ", ") + std::to_string(count) + " " + what;
    };
    add(places_, places_ == 1 ? "damaged place" : "damaged places");
    add(total_.lost, (total_.lost == 1 ? "frame lost (" : "frames lost (") + std::to_string(total_.silent) +
                         " samples of silence in place)");
    add(total_.concealed, "concealed");
    add(total_.skipped, "bytes passed over");
    add(cut_, "bytes cut off inside the last frame");
    Say(text);
  }

 private:
  struct Place {
    uint64_t offset = 0;
    int32_t result = 0;
    uint64_t lost = 0, concealed = 0, silent = 0, skipped = 0;
  };

  void Open(uint64_t offset, int32_t result) {
    if (!open_) place_ = Place{offset, result};
    if (place_.result == 0) place_.result = result;
    open_ = true;
  }

  void Close() {
    if (!open_) return;
    open_ = false;
    ++places_;
    total_.lost += place_.lost, total_.concealed += place_.concealed;
    total_.silent += place_.silent, total_.skipped += place_.skipped;
    if (places_ > kMostListedDamage) return;
    std::string text = "byte " + std::to_string(place_.offset) + ": ";
    text += place_.result != 0 ? Describe(place_.result) : std::string("damaged");
    if (place_.lost != 0)
      text += "; " + std::to_string(place_.lost) + " frame" + (place_.lost == 1 ? "" : "s") + " lost, " +
              std::to_string(place_.silent) + " samples of silence in " + (place_.lost == 1 ? "its" : "their") +
              " place";
    if (place_.concealed != 0) text += "; " + std::to_string(place_.concealed) + " concealed by the decoder";
    if (place_.skipped != 0) text += "; " + std::to_string(place_.skipped) + " bytes passed over";
    Say(text);
    if (places_ == kMostListedDamage) Say("further damaged places are only counted");
  }

  Place place_, total_;
  bool open_ = false;
  uint64_t places_ = 0;
  uint64_t cut_ = 0;
};

// One stream from its input through a decoder to the WAV file.
class Decoding {
 public:
  Decoding(const SetUp& setUp, const Decoder& decoder, InputFile& input, WavFile& wav)
      : setUp_(setUp), decoder_(decoder), input_(input), wav_(wav) {}

  // Decodes to the end; false with a message when decoding had to stop, what came before it written.
  bool Run(std::string& error);
  DamageReport& damage() { return damage_; }

 private:
  bool Step(std::string& error, bool& finished);
  bool Accept(const Call& call, std::span<const uint8_t> offered, std::string& error);
  void AccountSkip(const Call& call, std::span<const uint8_t> offered);
  bool Drain(std::string& error);
  bool Emit(std::span<const uint8_t> samples, uint32_t flags, std::string& error);
  bool Silence(uint64_t samplesPerChannel, std::string& error);
  PcmFormat Described() const;

  const SetUp& setUp_;
  const Decoder& decoder_;
  InputFile& input_;
  WavFile& wav_;
  DamageReport damage_;
  Bytes output_ = Bytes(size_t(1) << 16);
  size_t window_ = kWindowBytes;
  size_t chunk_ = setUp_.chunk;
  int idle_ = 0;
  bool failedBefore_ = false;  // the last call failed: what the next one passes over belongs to that damage
  uint32_t frameInput_ = 0;    // bytes of the last frame that began where its call began
  uint64_t frameSamples_ = 0;  // samples a channel of the last whole frame
};

PcmFormat Decoding::Described() const {
  Description description{};
  const bool described = GetDescription(decoder_, description);
  const StreamDescription& stream = description.common;
  PcmFormat format;
  format.rate = described && stream.sampleRate != 0 ? stream.sampleRate : setUp_.rate;
  format.channels = described && stream.channels != 0 ? stream.channels : setUp_.channels;
  // Only LPCM's 20- and 24-bit output differs from 16-bit samples.
  format.bits = described && (stream.bitsPerSample == 20 || stream.bitsPerSample == 24) ? 24 : 16;
  format.layout = setUp_.layout;
  if (setUp_.layoutAddsLfe && format.layout.speakers.size() + 1 == format.channels)
    format.layout.speakers.push_back(kLowFrequency);
  return format;
}

// Writes a call's samples, fixing the file's format with the first of them. A later change of format cannot go
// into the same file: the file ends there.
bool Decoding::Emit(std::span<const uint8_t> samples, uint32_t flags, std::string& error) {
  if (samples.empty()) return true;
  if (!wav_.started()) {
    const PcmFormat format = Described();
    if (format.channels == 0 || format.channels > kMostChannels || format.rate == 0) {
      error = "the output format is unknown";
      return false;
    }
    if (!wav_.Start(format, error)) return false;
  } else if ((flags & CodecFlagFormatChanged) != 0) {
    const PcmFormat format = Described();
    if (format.channels != wav_.format().channels || format.rate != wav_.format().rate) {
      error = "byte " + std::to_string(input_.position()) + ": the stream changes to " +
              std::to_string(format.channels) + " channels at " + std::to_string(format.rate) +
              " Hz; the file keeps the first format and ends here";
      return false;
    }
  }
  return wav_.Write(samples.first(samples.size() / wav_.frameBytes() * wav_.frameBytes()), error);
}

bool Decoding::Silence(uint64_t samplesPerChannel, std::string& error) {
  if (!wav_.started() || samplesPerChannel == 0) return true;
  const Bytes zeros(static_cast<size_t>(samplesPerChannel) * wav_.frameBytes());
  return wav_.Write(zeros, error);
}

// A call that reached its frame by passing over bytes (its input did not start with a frame): the bytes beyond
// one frame's worth were not that frame's. When the call before failed they belong to that bad frame; else they
// are counted, as the frames they could have held.
void Decoding::AccountSkip(const Call& call, std::span<const uint8_t> offered) {
  if (setUp_.frameStart == nullptr || setUp_.frameStart(offered) || frameInput_ == 0 || call.used <= frameInput_)
    return;
  const uint64_t skipped = call.used - frameInput_;
  uint64_t frames = (skipped + frameInput_ / 2) / frameInput_;
  if (failedBefore_ && frames != 0) --frames;
  damage_.Skipped(input_.position(), skipped, frames, frames * frameSamples_);
  std::string ignored;
  Silence(frames * frameSamples_, ignored);
}

// Takes a successful call's output and moves on by what it used.
bool Decoding::Accept(const Call& call, std::span<const uint8_t> offered, std::string& error) {
  AccountSkip(call, offered);
  const bool concealed = (call.flags & CodecFlagConcealed) != 0;
  if (concealed) damage_.Concealed(input_.position());
  if (!Emit(std::span(output_).first(call.written), call.flags, error)) return false;
  if (call.written != 0 && !concealed) {
    damage_.Clean();
    frameSamples_ = wav_.frameBytes() == 0 ? 0 : call.written / wav_.frameBytes();
    if (setUp_.frameStart == nullptr || setUp_.frameStart(offered)) frameInput_ = call.used;
  }
  failedBefore_ = false;
  input_.Consume(call.used);
  idle_ = call.used != 0 || call.written != 0 ? 0 : idle_ + 1;
  if (idle_ > kMostIdleCalls) error = "byte " + std::to_string(input_.position()) + ": the decoder makes no progress";
  return error.empty();
}

// One call on what the window holds; `finished` when the input is used up.
bool Decoding::Step(std::string& error, bool& finished) {
  const std::span<const uint8_t> window = input_.Peek(window_);
  if (window.empty()) return finished = true;
  const std::span<const uint8_t> offered = chunk_ != 0 ? window.first(std::min<size_t>(window.size(), chunk_)) : window;
  const Call call = decoder_.Decode(offered, output_);
  switch (call.result) {
    case S_OK:
      return Accept(call, offered, error);
    case CodecErrOutputTooSmall:
      if (output_.size() >= kMostOutputBytes) break;
      output_.resize(output_.size() * 2);
      return true;
    case CodecErrNeedInput:
      if (offered.size() < window.size()) {
        chunk_ *= 2;  // a chunk too small for one step
        return true;
      }
      if (!input_.atEnd()) {
        if (window_ >= kMostWindowBytes) break;
        window_ *= 2;
        return true;
      }
      damage_.Cut(input_.position(), window.size());
      input_.Consume(window.size());
      return finished = true;
    case CodecErrBadData: {
      // The bad frame is passed over: by what the decoder used, or a byte where it used nothing, so that the next
      // call looks for the next frame. Its place is kept by what the decoder wrote for it, else by silence.
      const uint64_t standIn = call.written != 0 ? 0 : frameSamples_;
      damage_.BadFrame(input_.position(), call.result, standIn);
      if (!Emit(std::span(output_).first(call.written), 0, error) || !Silence(standIn, error)) return false;
      input_.Consume(std::max<uint32_t>(call.used, 1));
      failedBefore_ = true;
      return true;
    }
    default:
      break;
  }
  error = "byte " + std::to_string(input_.position()) + ": " + Describe(call.result);
  return false;
}

// Calls with no input until nothing more comes out: a decoder that holds a frame back gives it out. Such a call
// is not judged as data: a failure only ends the drain.
bool Decoding::Drain(std::string& error) {
  for (int call = 0; call < kMostDrainCalls; ++call) {
    const Call drained = decoder_.Decode({}, output_);
    if (drained.result == CodecErrOutputTooSmall && output_.size() < kMostOutputBytes) {
      output_.resize(output_.size() * 2);
      continue;
    }
    if (drained.result != S_OK || drained.written == 0) return true;
    if (!Emit(std::span(output_).first(drained.written), drained.flags, error)) return false;
  }
  return true;
}

bool Decoding::Run(std::string& error) {
  for (bool finished = false; !finished;)
    if (!Step(error, finished)) return false;
  if (!input_.readError().empty()) {
    error = std::string("cannot read ") + "the input: " + input_.readError();
    return false;
  }
  const bool drained = Drain(error);
  damage_.Clean();
  return drained;
}

// ---- The command line

void Usage(std::FILE* to) {
  std::fputs(
      "usage: zkdecode [-d DECODER] [-r RATE] [-c CHANNELS] [-b BITS] [-l LAW] [-p] INPUT OUTPUT.wav\n"
      "       zkdecode --list | --help | --version\n"
      "Decodes a self-framing audio stream to a WAV file. Bad frames are passed over (or concealed), their\n"
      "place kept with silence, and reported on stderr.\n"
      "  -d  the decoder (as --list names it); without it the decoder is found from the file\n"
      "  -r, -c  sample rate and channels of a raw stream\n"
      "  -b  bits: LPCM 16, 20 or 24; G.726 2 to 5 a code word\n"
      "  -l  G.711 law: alaw, alaw-plain (even bits not inverted) or ulaw\n"
      "  -p  concealment on: G.711 lost frames, MPEG audio bad frames\n"
      "  --list     the decoders the library serves, and which of them zkdecode reads from a bare file\n"
      "exit status: 0 decoded cleanly; 1 failed, or stopped early (the file holds what came before);\n"
      "  2 a wrong command line; 3 decoded to the end, but damage lost or concealed frames, or cut the end\n",
      to);
}

int UsageError(const std::string& message) {
  Say(message + " (see zkdecode --help)");
  return kExitUsage;
}

void List() {
  for (const Format& format : kFormats) {
    if (Api(format) == nullptr) continue;
    std::printf("%-11s%s  %s\n", format.name, format.setUp != nullptr ? "file     " : "container", format.reads);
  }
}

void Version() {
  char16_t text[64] = {};
  uint32_t length = 0;
  std::string library;
  if (GetZKDllVersion(text, 63, &length, 0) == S_OK)
    for (uint32_t i = 0; i < length && text[i] != u'\n' && text[i] != 0; ++i) library += static_cast<char>(text[i]);
  std::printf("zkdecode %s\n%s\n", ZKDECODE_VERSION, library.c_str());
}

// A number within [least, most]; false with a message that says which option and why.
bool ParseNumber(const char* option, const char* text, uint32_t least, uint32_t most, uint32_t& value,
                 std::string& error) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0') {
    error = std::string(option) + " " + text + ": not a whole number";
  } else if (number < least || number > most) {
    error = std::string(option) + " " + text + ": out of range (" + std::to_string(least) + " to " +
            std::to_string(most) + ")";
  }
  value = static_cast<uint32_t>(number);
  return error.empty();
}

// Parses the options into `options`; an exit status when the program ends here, else -1.
int ParseCommandLine(int argc, char** argv, Options& options) {
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") return Usage(stdout), kExitDecoded;
    if (word == "--version") return Version(), kExitDecoded;
    if (word == "--list") return List(), kExitDecoded;
    if (word == "-p") {
      options.conceal = true;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') {
      files.push_back(argv[i]);
      continue;
    }
    if (word.size() != 2 || std::string_view("dlrcb").find(word[1]) == std::string_view::npos)
      return UsageError(std::string(word) + ": no such option");
    if (i + 1 == argc) return UsageError(std::string(word) + " needs a value");
    const char* value = argv[++i];
    std::string error;
    switch (word[1]) {
      case 'd':
        options.decoder = value;
        break;
      case 'l':
        options.law = value;
        break;
      case 'r':
        ParseNumber("-r", value, 1, 1000000, options.rate, error);
        break;
      case 'c':
        ParseNumber("-c", value, 1, kMostChannels, options.channels, error);
        break;
      default:
        ParseNumber("-b", value, 1, 32, options.bits, error);
        break;
    }
    if (!error.empty()) return UsageError(error);
  }
  if (files.size() != 2)
    return UsageError(files.size() < 2 ? "an input and an output file are needed" : "too many files");
  options.input = files[0];
  options.output = files[1];
  std::error_code failed;
  if (std::filesystem::equivalent(options.input, options.output, failed) ||
      std::string_view(options.input) == options.output)
    return UsageError(std::string(options.output) + ": the output would overwrite the input");
  return -1;
}

int Decode(const Options& options) {
  std::string error;
  if (options.decoder != nullptr && Named(options.decoder, error) == nullptr) return Fail(error);
  InputFile input;
  if (!input.Open(options.input, error)) return Fail(std::string("cannot read ") + options.input + ": " + error);
  const std::span<const uint8_t> head = input.Peek(kProbeBytes);
  if (!input.readError().empty()) return Fail(std::string("cannot read ") + options.input + ": " + input.readError());
  const Format* format = Choose(options, head, error);
  if (format == nullptr) return Fail(error);
  if (!format->magic.empty() && StartsWith(head, format->magic)) input.Consume(format->magic.size());
  SetUp setUp;
  if (!format->setUp(options, input.Peek(kProbeBytes), setUp, error))
    return Fail(std::string(format->name) + ": " + error);
  const Decoder decoder(Api(*format), setUp);
  if (decoder.result() != S_OK) return Fail(std::string(format->name) + ": cannot open: " + Describe(decoder.result()));

  WavFile wav;
  if (!wav.Create(options.output, error)) return Fail(std::string("cannot write ") + options.output + ": " + error);
  Decoding decoding(setUp, decoder, input, wav);
  const bool decoded = decoding.Run(error);
  decoding.damage().Summarise();
  std::string closing;
  const bool closed = wav.Close(closing);
  if (!wav.started()) {
    std::remove(options.output);
    return Fail(std::string(format->name) + ": " + (decoded ? std::string("the file holds no whole frame") : error));
  }
  if (!closed) return Fail(std::string("cannot write ") + options.output + ": " + closing);
  const PcmFormat& pcm = wav.format();
  std::printf("%s: %llu samples of %u channels at %u Hz, %u bits, to %s\n", format->name,
              static_cast<unsigned long long>(wav.frames()), pcm.channels, pcm.rate, pcm.bits, options.output);
  if (!decoded) return Fail(std::string(format->name) + ": " + error + "; the file holds what came before");
  return decoding.damage().any() ? kExitDamaged : kExitDecoded;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = ParseCommandLine(argc, argv, options);
  return status >= 0 ? status : Decode(options);
}
