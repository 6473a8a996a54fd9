// Speed and memory of each decoder on a stream case from tests/data/: times real time (seconds of audio decoded
// per second, creation included), instance memory (bytes the decoder holds once created, and the most it holds
// while decoding) and peak stack (the deepest a whole decode reaches on a stack of its own). The program links a
// counting heap in place of the platform's. Each case is first decoded once and checked, so that a figure always
// belongs to a right decode; a row whose case fails makes the program fail.
//
// A decoder developer adds a row to kRows for each case worth measuring.
#include <benchmark/benchmark.h>
#include <zkaudec/zkaudec.h>

#include "platform/heap.h"
#include "tests/support/cases.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zkaudec {
namespace {

struct Row {
  const char* decoder;  // the name the cases give it (their `decoder` key)
  const char* file;     // the case, under tests/data/
  const char* packets;  // null for the case's own packets, else a packet size in bytes
};

// clang-format off
constexpr Row kRows[] = {
    {"lpcm", "lpcm/16bit_2ch.case", nullptr},
    {"lpcm", "lpcm/24bit_2ch.case", nullptr},
    {"g711", "g711/alaw.case", nullptr},
    {"g711", "g711/ulaw_delayed.case", nullptr},
    {"g726", "g726/16k_linear.case", nullptr},
    {"g726", "g726/40k_linear.case", nullptr},
    {"g726", "g726/40k_linear.case", "600"},
    {"g726", "g726/24k_ulaw.case", nullptr},
    {"g726", "g726/32k_alaw.case", nullptr},
    {"ima", "ima/4bit_stereo.case", nullptr},
    {"ima", "ima/3bit_stereo.case", nullptr},
    {"msadpcm", "msadpcm/stereo.case", nullptr},
    {"swfadpcm", "swfadpcm/stereo.case", nullptr},
    {"vorbis", "vorbis/cut-packets.case", nullptr},
    {"vorbis", "vorbis/floor0-residue0.case", nullptr},
    {"cook", "cook/joint_1024_bits5.case", nullptr},
    {"cook", "cook/mono_1024_loud_gains.case", nullptr},
    {"cook", "cook/six_channels.case", nullptr},
    {"nellymoser", "nellymoser/sweep_loud.case", nullptr},
    {"nellymoser", "nellymoser/speech_8000.case", nullptr},
    {"mpa", "mpa/l3_24k_tools.case", nullptr},
    {"mpa", "mpa/l2_48k_dab.case", nullptr},
    {"mpa", "mpa/l1_32k_joint.case", nullptr},
    {"mpa", "mpa/l3_44k_128k.case", nullptr},
    {"flac", "flac/verbatim.case", nullptr},
    {"flac", "flac/mono-headerless.case", nullptr},
    {"alac", "alac/stereo-32.case", nullptr},
    {"alac", "alac/mono-20.case", nullptr},
    {"ape", "ape/one-silent-channel.case", nullptr},
    {"ape", "ape/mono-v3990-level3000.case", nullptr},
    {"ape", "ape/full-scale-noise.case", nullptr},
    {"wma", "wma/lossless-stereo.case", nullptr},
    {"wma", "wma/lossless-mono-folded.case", nullptr},
    {"ac3", "ac3/coupling-48k.case", nullptr},
    {"ac3", "ac3/eac3-aht-gaq.case", nullptr},
    {"aac", "aac/transport_adts.case", nullptr},
    {"aac", "aac/ld_512.case", nullptr},
    {"aac", "aac/main_prediction.case", nullptr},
    {"aac", "aac/he_complex.case", nullptr},
    {"aac", "aac/he_real.case", nullptr},
    {"aac", "aac/he_ps.case", nullptr},
    {"g729", "g729/speech-packed.case", nullptr},
    {"g729", "g729/silence-and-loss.case", nullptr},
    {"g723", "g723/rate-6k3.case", nullptr},
    {"g723", "g723/rate-5k3.case", nullptr},
    {"g723", "g723/silence-postfilter.case", nullptr},
    {"g726", "g726/32k_linear.case", nullptr},
    {"amrnb", "amrnb/mr122.case", nullptr},
    {"amrwb", "amrwb/mr2385.case", nullptr},
};
// clang-format on

// The heap of this program: each block carries its size in front, so that the bytes held can be counted. The
// benchmark runs on one thread.
struct CountingHeap {
  int64_t live = 0;
  int64_t peak = 0;
};
CountingHeap heap;
constexpr size_t kBlockHeader = alignof(std::max_align_t);

}  // namespace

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

namespace {

using testing::Bytes;

struct Case {
  const DecoderApi* api = nullptr;
  testing::StreamCase stream;
};

enum class Loaded { kReady, kAbsent, kWrong };

// Reads the row's case and checks one decode of it. Absent: the case or its decoder is not there yet.
Loaded LoadCase(const Row& row, Case& c, std::string& error) {
  const std::filesystem::path path = std::filesystem::path(ZKAUDEC_TEST_DATA) / row.file;
  if (!std::filesystem::exists(path)) return error = path.string() + " not found", Loaded::kAbsent;
  c.api = testing::DecoderByName(row.decoder);
  if (c.api == nullptr) return error = std::string(row.decoder) + " is not built", Loaded::kAbsent;
  auto loaded = testing::StreamCase::Load(path, &error);
  if (!loaded) return Loaded::kWrong;
  c.stream = *std::move(loaded);
  if (row.packets != nullptr) {
    const size_t size = std::max<size_t>(1, std::strtoul(row.packets, nullptr, 10));
    c.stream.packets.clear();
    for (size_t at = 0; at < c.stream.input.size(); at += size)
      c.stream.packets.push_back(std::min(size, c.stream.input.size() - at));
  }
  const testing::DecodeOutcome outcome = testing::DecodeCase(*c.api, c.stream);
  std::string figure;
  error = outcome.failure.empty() ? testing::CheckOutput(c.stream, outcome.pcm, &figure) : outcome.failure;
  return error.empty() ? Loaded::kReady : Loaded::kWrong;
}

// Creates the decoder, decodes every packet (each offered until it is used up) and releases it; the bytes written.
uint64_t DecodeOnce(const Case& c, const Bytes& record, Bytes& output) {
  const testing::StreamCase& s = c.stream;
  DecoderHandle* instance = nullptr;
  if (c.api->DecoderCreate(&instance, nullptr, record.empty() ? nullptr : record.data(),
                           s.setup.empty() ? nullptr : s.setup.data(), static_cast<uint32_t>(s.setup.size())) != 0)
    return 0;
  uint32_t side[160] = {};  // read by the decoders that take side information: word 3 holds the packet's bytes
  uint64_t total = 0;
  size_t start = 0;
  for (const size_t size : s.packets) {
    for (size_t at = 0; at < size;) {
      uint32_t used = 0, written = 0, flags = 0;
      side[3] = static_cast<uint32_t>(size - at);
      const int32_t result =
          c.api->DecoderDecode(instance, side, s.input.data() + start + at, static_cast<uint32_t>(size - at), &used,
                               output.data(), static_cast<uint32_t>(output.size()), &written, 0, &flags);
      total += written;
      if (result != 0 || (used == 0 && written == 0)) break;
      at += used;
    }
    start += size;
  }
  c.api->DecoderRelease(instance);
  return total;
}

// Bytes the decoder holds once created, and the bytes a sample takes in its output.
void MeasureInstance(const Case& c, const Bytes& record, int64_t& instanceBytes, uint32_t& sampleBytes) {
  const testing::StreamCase& s = c.stream;
  const int64_t before = heap.live;
  DecoderHandle* instance = nullptr;
  instanceBytes = 0;
  sampleBytes = 2;
  if (c.api->DecoderCreate(&instance, nullptr, record.empty() ? nullptr : record.data(),
                           s.setup.empty() ? nullptr : s.setup.data(), static_cast<uint32_t>(s.setup.size())) != 0)
    return;
  instanceBytes = heap.live - before;
  StreamDescription description[2] = {};  // room for the decoder's tail
  if (c.api->DecoderGetParam(instance, CodecParamStreamDescription, description, sizeof description, nullptr) == 0 &&
      (description[0].bitsPerSample == 20 || description[0].bitsPerSample == 24))
    sampleBytes = 3;  // LPCM's 20- and 24-bit output
  c.api->DecoderRelease(instance);
}

// The stack bytes a whole decode reaches: it runs on a thread whose stack is painted with a pattern first, and the
// deepest byte changed is found afterwards (the stack grows down). What the thread's start takes without a decode
// is left out; the host's loop (DecodeOnce, about a kilobyte) is counted.
int64_t StackReached(const Case* c, const Bytes& record, Bytes& output) {
  constexpr size_t kStackBytes = size_t(1) << 20;
  constexpr uint8_t kPaint = 0xA5;
  std::vector<uint8_t> stack(kStackBytes, kPaint);
  struct Job {
    const Case* c;
    const Bytes* record;
    Bytes* output;
  } job{c, &record, &output};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack.data(), stack.size());
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    const Job& j = *static_cast<Job*>(argument);
    if (j.c != nullptr) DecodeOnce(*j.c, *j.record, *j.output);
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attributes, run, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return -1;
  pthread_join(thread, nullptr);
  const auto touched = std::find_if(stack.begin(), stack.end(), [](uint8_t b) { return b != kPaint; });
  return stack.end() - touched;
}

int64_t MeasureStack(const Case& c, const Bytes& record, Bytes& output) {
  return StackReached(&c, record, output) - StackReached(nullptr, record, output);
}

void Measure(benchmark::State& state, const std::shared_ptr<const Case>& c) {
  const Bytes record = c->stream.Config(c->stream.setup.empty() ? nullptr : c->stream.setup.data());
  Bytes output(size_t(1) << 20);
  int64_t instanceBytes = 0;
  uint32_t sampleBytes = 2;
  MeasureInstance(*c, record, instanceBytes, sampleBytes);
  heap.peak = heap.live;
  const uint64_t bytes = DecodeOnce(*c, record, output);
  const int64_t peakBytes = heap.peak - heap.live;
  const int64_t stackBytes = MeasureStack(*c, record, output);
  const double seconds = double(bytes) / (sampleBytes * c->stream.channels) / c->stream.rate;

  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeOnce(*c, record, output));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  state.counters["x_real_time"] = seconds * double(state.iterations()) / took.count();
  state.counters["instance_bytes"] = double(instanceBytes);
  state.counters["peak_bytes"] = double(peakBytes);
  state.counters["stack_bytes"] = double(stackBytes);
  state.counters["audio_seconds"] = seconds;
}

}  // namespace
}  // namespace zkaudec

int main(int argc, char** argv) {
  using namespace zkaudec;
  benchmark::Initialize(&argc, argv);
  int wrong = 0;
  for (const Row& row : kRows) {
    auto c = std::make_shared<Case>();
    std::string error;
    if (const Loaded loaded = LoadCase(row, *c, error); loaded != Loaded::kReady) {
      std::fprintf(stderr, "%s %s: %s\n", loaded == Loaded::kAbsent ? "skipped" : "WRONG", row.file, error.c_str());
      wrong += loaded == Loaded::kWrong;
      continue;
    }
    const std::string file = row.file;
    const std::string name = file.substr(0, file.rfind(".case")) + (row.packets ? std::string("/") + row.packets : "");
    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { Measure(state, c); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return wrong == 0 ? 0 : 1;
}
