// Speed and memory of each decoder on a decoding case from tests/data/: times real time (seconds of audio
// decoded per second, creation included) and instance memory (bytes the decoder holds once
// created, and the most it holds while decoding). The program links a counting heap in place of the platform's.
//
// A decoder developer adds a row to kRows for each case worth measuring.
#include <benchmark/benchmark.h>
#include <zkaudec/zkaudec.h>

#include "platform/heap.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  const char* decoder;  // the name the cases give it (their `decoder` key)
  const char* file;     // the case, under tests/data/
  const char* packets;  // null for the case's own packets, else "stream", a packet size, or a file of sizes
};

constexpr Row kRows[] = {
    {"lpcm", "lpcm/16bit_2ch.case", nullptr},  {"lpcm", "lpcm/24bit_2ch.case", nullptr},
    {"g711", "g711/alaw.case", nullptr},       {"g711", "g711/ulaw_delayed.case", nullptr},
    {"g726", "g726/32k_linear.case", nullptr}, {"g726", "g726/16k_linear.case", nullptr},
};

const std::map<std::string, const GUID*> kIdentifiers = {
    {"aac", &IID_AacDecoder},       {"ac3", &IID_Ac3Decoder},         {"alac", &IID_AlacDecoder},
    {"amrnb", &IID_AmrNbDecoder},   {"amrwb", &IID_AmrWbDecoder},     {"ape", &IID_ApeDecoder},
    {"bsac", &IID_BsacDecoder},     {"dra", &IID_DraDecoder},         {"evrc", &IID_EvrcDecoder},
    {"flac", &IID_FlacDecoder},     {"g711", &IID_G711Decoder},       {"g723", &IID_G723Decoder},
    {"g726", &IID_G726Decoder},     {"g729", &IID_G729Decoder},       {"ima", &IID_ImaDecoder},
    {"lpcm", &IID_LpcmDecoder},     {"celp", &IID_Mp4CelpDecoder},    {"hvxc", &IID_Mp4HvxcDecoder},
    {"mpa", &IID_MpaDecoder},       {"msadpcm", &IID_MsAdpcmDecoder}, {"nellymoser", &IID_NellymoserDecoder},
    {"cook", &IID_RaG2Decoder},     {"rall", &IID_RallDecoder},       {"swfadpcm", &IID_SwfAdpcmDecoder},
    {"vorbis", &IID_VorbisDecoder}, {"wma", &IID_WmaDecoder},
};

// The heap of this program: each block carries its size in front, so that the bytes held can be counted.
struct CountingHeap {
  int64_t live = 0;
  int64_t peak = 0;
};
CountingHeap heap;
constexpr size_t kBlockHeader = alignof(std::max_align_t);

}  // namespace

namespace zkaudec {

void* HeapAllocate(std::size_t bytes) {
  auto* block = static_cast<uint8_t*>(std::malloc(kBlockHeader + bytes));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  heap.live += static_cast<int64_t>(bytes);
  heap.peak = std::max(heap.peak, heap.live);
  return block + kBlockHeader;
}

void HeapFree(void* address) {
  if (address == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(address) - kBlockHeader;
  std::size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  heap.live -= static_cast<int64_t>(bytes);
  std::free(block);
}

}  // namespace zkaudec

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadFile(const std::string& path, Bytes& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  return true;
}

// A decoding case: its configuration, set-up data, stream and packet sizes.
struct Case {
  const DecoderApi* api = nullptr;
  std::vector<std::string> config;  // words, "@setup" for the pointer to the set-up data
  Bytes setup;
  Bytes input;
  std::vector<size_t> packets;  // sizes; a single packet of the whole input for a stream
  bool stream = false;
  double rate = 0;
  uint32_t channels = 0;

  // The configuration record, with a pointer where the case says; trailing words it leaves out read as 0.
  Bytes Record() const {
    Bytes record;
    const auto append = [&record](auto value) {
      const size_t at = (record.size() + sizeof value - 1) / sizeof value * sizeof value;
      record.resize(at + sizeof value);
      std::memcpy(record.data() + at, &value, sizeof value);
    };
    for (const std::string& word : config) {
      if (word == "@setup")
        append(static_cast<const void*>(setup.data()));
      else
        append(static_cast<uint32_t>(std::strtoll(word.c_str(), nullptr, 0)));
    }
    if (!record.empty()) record.resize(record.size() + 1024);
    return record;
  }
};

// Reads a case; false with a message when it is missing or incomplete.
bool LoadCase(const Row& row, Case& c, std::string& error) {
  const std::string path = std::string(ZKAUDEC_TEST_DATA) + "/" + row.file;
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  std::ifstream file(path);
  if (!file) return error = path + " not found", false;
  std::map<std::string, std::vector<std::string>> keys;
  for (std::string line, key; std::getline(file, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    if (words >> key) keys[key].assign(std::istream_iterator<std::string>(words), {});
  }
  for (const char* key : {"input", "packets", "rate", "channels"})
    if (keys[key].empty()) return error = path + " lacks " + key, false;
  const auto id = kIdentifiers.find(row.decoder);
  if (id == kIdentifiers.end() || GetDllInterface(id->second, &c.api) != 0)
    return error = std::string(row.decoder) + " is not built", false;
  c.config = keys["config"];
  if (!keys["setup"].empty() && !ReadFile(folder + keys["setup"][0], c.setup))
    return error = "cannot read the set-up data of " + path, false;
  if (!ReadFile(folder + keys["input"][0], c.input)) return error = "cannot read the input of " + path, false;
  c.rate = std::strtod(keys["rate"][0].c_str(), nullptr);
  c.channels = static_cast<uint32_t>(std::strtoul(keys["channels"][0].c_str(), nullptr, 10));
  const std::string packets = row.packets != nullptr ? row.packets : keys["packets"][0];
  c.stream = packets == "stream";
  if (c.stream) {
    c.packets = {c.input.size()};
  } else if (packets.find_first_not_of("0123456789") == std::string::npos) {
    const size_t size = std::max<size_t>(1, std::strtoul(packets.c_str(), nullptr, 10));
    for (size_t at = 0; at < c.input.size(); at += size) c.packets.push_back(std::min(size, c.input.size() - at));
  } else {
    std::ifstream sizes(folder + packets);
    c.packets.assign(std::istream_iterator<size_t>(sizes), {});
  }
  return true;
}

// What one decode of a whole case gave.
struct Outcome {
  uint64_t outputBytes = 0;
  uint32_t sampleBytes = 2;  // 3 for LPCM's 20- and 24-bit output
  int64_t instanceBytes = 0;
  int32_t result = 0;
};

// Decodes the whole case, each packet offered until it is used up, as a host would.
Outcome DecodeCase(const Case& c, Bytes& output) {
  Outcome outcome;
  const Bytes record = c.Record();
  const int64_t before = heap.live;
  DecoderHandle* instance = nullptr;
  outcome.result =
      c.api->DecoderCreate(&instance, nullptr, record.empty() ? nullptr : record.data(),
                           c.setup.empty() ? nullptr : c.setup.data(), static_cast<uint32_t>(c.setup.size()));
  if (outcome.result != 0) return outcome;
  outcome.instanceBytes = heap.live - before;
  size_t start = 0;
  for (size_t packet : c.packets) {
    for (size_t at = 0; at < packet;) {
      uint32_t used = 0, written = 0, flags = 0;
      const int32_t result =
          c.api->DecoderDecode(instance, nullptr, c.input.data() + start + at, static_cast<uint32_t>(packet - at),
                               &used, output.data(), static_cast<uint32_t>(output.size()), &written, 0, &flags);
      if (result == CodecErrNeedInput) break;
      if (result != 0) {
        outcome.result = result;
        break;
      }
      outcome.outputBytes += written;
      if (used == 0 && written == 0) break;
      at += used;
    }
    start += packet;
  }
  StreamDescription description[2] = {};  // room for the decoder's tail
  if (c.api->DecoderGetParam(instance, CodecParamStreamDescription, description, sizeof description, nullptr) == 0 &&
      (description[0].bitsPerSample == 20 || description[0].bitsPerSample == 24))
    outcome.sampleBytes = 3;
  c.api->DecoderRelease(instance);
  return outcome;
}

void Measure(benchmark::State& state, const std::shared_ptr<const Case>& c) {
  Bytes output(size_t(1) << 20);
  heap.peak = heap.live;
  const Outcome first = DecodeCase(*c, output);
  if (first.result != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "decoding failed with 0x%08X", static_cast<unsigned>(first.result));
    state.SkipWithError(text);
    return;
  }
  const double seconds = double(first.outputBytes) / (first.sampleBytes * c->channels) / c->rate;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeCase(*c, output));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  state.counters["x_real_time"] = seconds * double(state.iterations()) / took.count();
  state.counters["instance_bytes"] = double(first.instanceBytes);
  state.counters["peak_bytes"] = double(heap.peak);
  state.counters["audio_seconds"] = seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Row& row : kRows) {
    auto c = std::make_shared<Case>();
    std::string error;
    if (!LoadCase(row, *c, error)) {
      std::fprintf(stderr, "skipped %s: %s\n", row.file, error.c_str());
      continue;
    }
    const std::string name = std::string(row.file, std::strlen(row.file) - std::strlen(".case")) +
                             (row.packets != nullptr ? std::string("/") + row.packets : "");
    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { Measure(state, c); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
