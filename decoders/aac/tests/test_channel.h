// One long-window channel with a spectrum of its own, cleared, for the tests that drive the spectral tools and
// parsers directly.
#pragma once

#include "decoders/aac/channel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zkaudec::aac::testing {

struct TestChannel {
  std::unique_ptr<AacDecChannel> channel = std::make_unique<AacDecChannel>();
  std::vector<int32_t> spectrum = std::vector<int32_t>(kMaxFrameLength, 0);
  TestChannel() {
    *channel = {};
    channel->spectrum = spectrum.data();
    channel->windowStride = 128;
    channel->ics.numWindowGroups = 1;
    channel->ics.windowGroupLength[0] = 1;
  }
  AacDecChannel& operator*() { return *channel; }
  AacDecChannel* operator->() { return channel.get(); }
};

}  // namespace zkaudec::aac::testing
