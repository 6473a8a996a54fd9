/*
 * Turns a case file into a StreamCase, runs its packets through a decoder's function table and
 * judges the PCM that comes out. Load reads the text and the files it names, relative to the
 * case's folder; DecodeCase builds the configuration with Config and makes the create, decode and
 * release calls; CheckOutput compares the bytes with the expectation. Problems travel as text,
 * where an empty string means success. CheckOutput sees only the bytes, so a caller must look at
 * the outcome's failure text as well.
 */
#include "tests/support/cases.h"

#include "tests/support/md5.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zkaudec::testing {
namespace fs = std::filesystem;

const GUID* DecoderId(const std::string& name) {
  static const std::map<std::string, const GUID*> kIds = {
      {"aac", &IID_AacDecoder},       {"ac3", &IID_Ac3Decoder},         {"alac", &IID_AlacDecoder},
      {"amrnb", &IID_AmrNbDecoder},   {"amrwb", &IID_AmrWbDecoder},     {"ape", &IID_ApeDecoder},
      {"bsac", &IID_BsacDecoder},     {"dra", &IID_DraDecoder},         {"evrc", &IID_EvrcDecoder},
      {"flac", &IID_FlacDecoder},     {"g711", &IID_G711Decoder},       {"g723", &IID_G723Decoder},
      {"g726", &IID_G726Decoder},     {"g729", &IID_G729Decoder},       {"ima", &IID_ImaDecoder},
      {"lpcm", &IID_LpcmDecoder},     {"celp", &IID_Mp4CelpDecoder},    {"hvxc", &IID_Mp4HvxcDecoder},
      {"mpa", &IID_MpaDecoder},       {"msadpcm", &IID_MsAdpcmDecoder}, {"nellymoser", &IID_NellymoserDecoder},
      {"cook", &IID_RaG2Decoder},     {"rall", &IID_RallDecoder},       {"swfadpcm", &IID_SwfAdpcmDecoder},
      {"vorbis", &IID_VorbisDecoder}, {"wma", &IID_WmaDecoder}};
  const auto found = kIds.find(name);
  return found == kIds.end() ? nullptr : found->second;
}

const DecoderApi* DecoderByName(const std::string& name) {
  const GUID* id = DecoderId(name);
  const DecoderApi* api = nullptr;
  return id != nullptr && GetDllInterface(id, &api) == S_OK ? api : nullptr;
}

namespace {

// A file that cannot be opened gives nullopt, an empty one gives empty bytes. The streambuf
// iterator also keeps bytes that look like white space.
std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

std::string StreamCase::Word(const std::string& key, std::size_t index) const {
  const auto found = keys.find(key);
  return found == keys.end() || index >= found->second.size() ? std::string() : found->second[index];
}

std::optional<StreamCase> StreamCase::Load(const fs::path& path, std::string* error) {
  StreamCase c;
  c.path = path;
  std::ifstream file(path);
  if (!file) return *error = "cannot read " + path.string(), std::nullopt;
  for (std::string line, key; std::getline(file, line);) {
    // Everything from '#' on is a comment, so no value can contain one. Without a '#', find gives
    // npos and the whole line stays.
    std::istringstream words(line.substr(0, line.find('#')));
    // Blank lines yield no key and are skipped. A repeated key replaces the earlier one, and a key
    // without words is still stored, so Has sees it while Word gives an empty string.
    if (words >> key) c.keys[key].assign(std::istream_iterator<std::string>(words), {});
  }
  const fs::path folder = path.parent_path();
  for (const char* key : {"decoder", "input", "packets", "rate", "channels", "check"})
    if (c.Word(key).empty()) return *error = std::string("the case lacks ") + key, std::nullopt;
  if (c.Has("setup")) {
    auto setup = ReadFile(folder / c.Word("setup"));
    if (!setup) return *error = "cannot read the set-up data", std::nullopt;
    c.setup = *setup;
  }
  auto input = ReadFile(folder / c.Word("input"));
  if (!input) return *error = "cannot read the input", std::nullopt;
  c.input = *input;
  c.rate = uint32_t(std::stoul(c.Word("rate")));
  c.channels = uint32_t(std::stoul(c.Word("channels")));
  const std::string framing = c.Word("packets");
  if (framing == "stream") {
    c.packets = {c.input.size()};
  } else if (framing.find_first_not_of("0123456789") == std::string::npos) {
    const std::size_t size = std::stoul(framing);
    for (std::size_t at = 0; at < c.input.size(); at += size) c.packets.push_back(std::min(size, c.input.size() - at));
  } else {
    std::ifstream sizes(folder / framing);
    c.packets.assign(std::istream_iterator<std::size_t>(sizes), {});
    std::size_t total = 0;
    for (std::size_t size : c.packets) total += size;
    // DecodeCase cuts the input by these sizes alone, so a larger sum would run past its end. A
    // sizes file that cannot be read gives a sum of 0 and is caught here too, unless the input is
    // empty.
    if (total != c.input.size()) return *error = "the packet sizes do not add up to the input", std::nullopt;
  }
  return c;
}

Bytes StreamCase::Config(const uint8_t* setupCopy) const {
  Bytes record;
  if (!Has("config")) return record;
  auto append = [&](auto value) {
    // Pads to a multiple of the value's size before adding it, as a C struct is laid out. With 4
    // bytes stored, an 8-byte pointer gives (4 + 7) / 8 * 8 + 8 = 16, so it fills bytes 8 to 15
    // and bytes 4 to 7 are zero.
    record.resize((record.size() + sizeof value - 1) / sizeof value * sizeof value + sizeof value);
    std::memcpy(&record[record.size() - sizeof value], &value, sizeof value);
  };
  // Base 0 accepts decimal, 0x and octal words, and a negative one wraps: -1 becomes 0xFFFFFFFF.
  for (const std::string& word : keys.at("config"))
    word == "@setup" ? append(setupCopy) : append(uint32_t(std::stoll(word, nullptr, 0)));
  record.resize(record.size() + 1024);  // words the case leaves out read as 0
  return record;
}

DecodeOutcome DecodeCase(const DecoderApi& api, const StreamCase& c, std::size_t outputBytes) {
  DecodeOutcome outcome;
  // The record may hold this copy's address, so both stay alive until after DecoderRelease.
  const Bytes setup = c.setup;
  const Bytes config = c.Config(setup.empty() ? nullptr : setup.data());
  DecoderHandle* instance = nullptr;
  if (int32_t result = api.DecoderCreate(&instance, nullptr, config.empty() ? nullptr : config.data(),
                                         setup.empty() ? nullptr : setup.data(), uint32_t(setup.size()))) {
    outcome.failure = "DecoderCreate gave " + std::to_string(result);
    return outcome;
  }
  const std::string decoder = c.Word("decoder");
  const bool takesSide = decoder == "celp" || decoder == "hvxc" || decoder == "cook";
  uint32_t side[160] = {};
  Bytes out(outputBytes);
  std::size_t start = 0;
  for (const std::size_t size : c.packets) {
    // Each packet in a block of its own, so that a read past its end is seen by the sanitizers.
    const Bytes packet(c.input.begin() + std::ptrdiff_t(start), c.input.begin() + std::ptrdiff_t(start + size));
    const bool last = start + size == c.input.size();
    std::size_t at = 0;
    for (int idle = 0;;) {
      // A decoder may hand out what it holds after it has taken all of its input, until it asks for more.
      uint32_t used = 0, written = 0, flags = 0;
      // Word 3 follows the bytes still left in the packet and so is set anew before each call.
      side[3] = uint32_t(size - at);
      const int32_t result =
          api.DecoderDecode(instance, takesSide ? side : nullptr, packet.data() + at, uint32_t(size - at), &used,
                            out.data(), uint32_t(outputBytes), &written, 0, &flags);
      // Must come before the output is copied and the position moves, since either count could
      // otherwise lead outside its buffer. It holds for failing calls too.
      if (used > size - at || written > outputBytes) {
        outcome.failure = "byte " + std::to_string(start + at) + ": used or wrote more than it was given";
        break;
      }
      // Asking for more is the normal end of a packet once all of it is used. In the last packet
      // it is also accepted with bytes left over, provided some output came out before; otherwise
      // it counts as a failure below.
      if (result == CodecErrNeedInput && (at == size || (last && !outcome.pcm.empty()))) break;
      if (result != 0) {
        outcome.failure = "byte " + std::to_string(start + at) + ": DecoderDecode gave " + std::to_string(result);
        break;
      }
      outcome.concealed |= (flags & CodecFlagConcealed) != 0;
      outcome.pcm.insert(outcome.pcm.end(), out.begin(), out.begin() + written);
      at += used;
      // Counts calls in a row that used no input. The 65th ends the packet, and it is a failure
      // only when input is still left.
      idle = used != 0 ? 0 : idle + 1;
      if (idle > 64 && at < size) outcome.failure = "byte " + std::to_string(start + at) + ": no progress";
      if ((at == size && written == 0) || idle > 64) break;
    }
    // The breaks above leave only the inner loop; this one skips the remaining packets, and the
    // instance is still released.
    if (!outcome.failure.empty()) break;
    start += size;
  }
  api.DecoderRelease(instance);
  if (outcome.failure.empty() && outcome.concealed && !c.Has("may-conceal")) outcome.failure = "a frame was concealed";
  return outcome;
}

namespace {

std::vector<int16_t> Samples(const Bytes& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The worst channel's signal-to-noise ratio at the delay where the two agree best; the ends are left out.
std::string CheckSnr(const StreamCase& c, const std::vector<int16_t>& got, const std::vector<int16_t>& want,
                     double least, std::string* figure) {
  const long channels = c.channels, gotFrames = long(got.size()) / channels, wantFrames = long(want.size()) / channels;
  const long margin = std::min(wantFrames / 10, 2304L), first = margin;
  // One past the last reference frame that can be compared at this delay: with 48,000 frames on
  // both sides, a delay of 5,000 gives min(45,696, 43,000) = 43,000.
  auto end = [&](long delay) { return std::min(wantFrames - margin, gotFrames - delay); };
  // The signal over any stretch comes from running sums; a delay is given up once its noise alone shows that it
  // cannot beat the best one so far, which leaves little work for all the wrong ones.
  std::vector<double> energy(want.size() + 1, 0);
  for (std::size_t i = 0; i < want.size(); ++i) energy[i + 1] = energy[i] + double(want[i]) * want[i];
  long delay = 0;
  double best = INFINITY;
  // Starting at -margin keeps first + tried at 0 or above, so the output is never read before its
  // start. A larger delay never lengthens the overlap, so the search can stop once half the
  // reference or less remains.
  for (long tried = -margin; tried <= 12000 && end(tried) - first > wantFrames / 2; ++tried) {
    const long from = first * channels, to = std::min(end(tried), first + 30000) * channels;
    // The 1 keeps a silent stretch from causing a division by zero. The best ratio starts
    // infinite, so the first delay is summed in full.
    const double signal = 1 + energy[std::size_t(to)] - energy[std::size_t(from)], bound = best * signal;
    double noise = 0;
    for (long i = from; i < to && noise <= bound; ++i) {
      const double error = got[std::size_t(i + tried * channels)] - want[std::size_t(i)];
      noise += error * error;
    }
    if (noise / signal < best) best = noise / signal, delay = tried;
  }
  if (best == INFINITY) return "too little output";
  double worst = INFINITY;
  for (long channel = 0; channel < channels; ++channel) {
    double signal = 0, noise = 1e-9;
    for (long i = first * channels + channel; i < end(delay) * channels; i += channels) {
      signal += std::pow(want[std::size_t(i)], 2);
      noise += std::pow(got[std::size_t(i + delay * channels)] - want[std::size_t(i)], 2);
    }
    // A channel that is silent in the reference has no ratio and is passed over; if all are, the
    // worst stays infinite and the check fails.
    if (signal > 0) worst = std::min(worst, 10 * std::log10(signal / noise));
  }
  *figure = std::to_string(worst) + " dB at delay " + std::to_string(delay);
  return worst >= least && worst != INFINITY ? "" : "signal-to-noise ratio " + *figure;
}

}  // namespace

std::string CheckOutput(const StreamCase& c, const Bytes& pcm, std::string* figure) {
  const std::string kind = c.Word("check");
  const auto got = Samples(pcm);
  if (kind == "md5") {
    *figure = Md5Hex(pcm);
    return *figure == c.Word("check", 1) ? "" : "MD5 " + *figure + " of " + std::to_string(pcm.size()) + " bytes";
  }
  if (kind == "clean") {
    const long frames = long(got.size() / c.channels), wanted = std::stol(c.Word("check", 1));
    *figure = std::to_string(frames) + " samples";
    // The length may be off by 2 percent or 4,096 frames, whichever is more: 20,000 for 1,000,000
    // wanted, 4,096 for 100,000.
    if (std::labs(frames - wanted) > std::max(4096L, wanted / 50)) return *figure + ", not " + c.Word("check", 1);
    // Output in which no sample goes beyond 8 either way counts as silence, and so does no output
    // at all.
    if (std::all_of(got.begin(), got.end(), [](int sample) { return std::abs(sample) < 9; })) return "silence";
    return "";
  }
  std::string error;
  const auto reference = [&]() -> std::optional<std::vector<int16_t>> {
    auto bytes = ReadFile(c.path.parent_path() / c.Word("check", 1));
    if (!bytes) return std::nullopt;
    return Samples(*bytes);
  }();
  if (!reference) return "cannot read " + c.Word("check", 1);
  if (kind == "snr") return CheckSnr(c, got, *reference, std::stod(c.Word("check", 2)), figure);
  if (kind != "within") return "unknown check " + kind;
  // The case gives the skip per channel: 1,105 with two channels drops 2,210 samples.
  const std::size_t skip = c.Word("check", 3).empty() ? 0 : std::stoul(c.Word("check", 3)) * c.channels;
  // The inner min stops the unsigned subtraction from wrapping when the output is shorter than the
  // skip; the count is then 0.
  const std::size_t count = std::min(reference->size(), got.size() - std::min(skip, got.size()));
  if (double(count) < double(reference->size()) * 0.95) return std::to_string(count) + " samples only";
  int largest = 0;
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(got[skip + i] - (*reference)[i]));
  *figure = "within " + std::to_string(largest);
  return largest <= std::stoi(c.Word("check", 2)) ? "" : *figure;
}

std::vector<fs::path> FindCases(const fs::path& folder) {
  std::vector<fs::path> cases;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return cases;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".case") cases.push_back(entry.path());
  // Directory order is unspecified, so sorting keeps the list the same from run to run.
  std::sort(cases.begin(), cases.end());
  return cases;
}

}  // namespace zkaudec::testing
