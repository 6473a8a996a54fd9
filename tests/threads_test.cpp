// Instances share nothing: one case of every built decoder, decoded on eight threads at once, gives the same
// bytes on each as on one thread alone. Under ThreadSanitizer (the tsan preset) this also finds shared writes.
#include "tests/support/cases.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zkaudec::testing {
namespace {

// The first case of each decoder, by name order.
std::vector<StreamCase> OneCasePerDecoder() {
  std::map<std::string, StreamCase> first;
  for (const auto& path : FindCases(ZKAUDEC_TEST_DATA)) {
    std::string error;
    auto c = StreamCase::Load(path, &error);
    if (c && DecoderByName(c->Word("decoder")) != nullptr) first.try_emplace(c->Word("decoder"), std::move(*c));
  }
  std::vector<StreamCase> cases;
  for (auto& [name, c] : first) cases.push_back(std::move(c));
  return cases;
}

TEST(Threads, InstancesOnEightThreadsGiveTheBytesOfOne) {
  const std::vector<StreamCase> cases = OneCasePerDecoder();
  ASSERT_FALSE(cases.empty());
  std::vector<Bytes> alone;
  for (const StreamCase& c : cases) alone.push_back(DecodeCase(*DecoderByName(c.Word("decoder")), c).pcm);

  constexpr int kThreads = 8;
  std::vector<std::vector<Bytes>> together(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the decoders from its own starting point, so that different decoders run side by side
      // as well as the same one.
      together[t].resize(cases.size());
      for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::size_t i = (k + t) % cases.size();
        together[t][i] = DecodeCase(*DecoderByName(cases[i].Word("decoder")), cases[i]).pcm;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(together[t][i], alone[i]) << cases[i].path << " on thread " << t;
    }
  }
}

}  // namespace
}  // namespace zkaudec::testing
