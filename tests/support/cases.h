// Stream cases: a text file of `key value` lines naming a decoder, its set-up, a stream, how the stream is cut
// into packets, and what a right decode gives (an MD5, closeness to a reference, a signal-to-noise ratio, or
// clean output of a given length).
#pragma once

#include <zkaudec/zkaudec.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zkaudec::testing {

using Bytes = std::vector<uint8_t>;

// The identifier of a decoder by its short name ("lpcm", "mpa", ...), or null.
const GUID* DecoderId(const std::string& name);
// The decoder's table, or null when the library does not build it.
const DecoderApi* DecoderByName(const std::string& name);

struct StreamCase {
  std::filesystem::path path;
  std::map<std::string, std::vector<std::string>> keys;
  Bytes setup, input;
  std::vector<std::size_t> packets;
  uint32_t rate = 0, channels = 0;

  // Reads the case and its files; the error text on failure.
  static std::optional<StreamCase> Load(const std::filesystem::path& path, std::string* error);
  std::string Word(const std::string& key, std::size_t index = 0) const;
  bool Has(const std::string& key) const { return keys.count(key) != 0; }
  // The configuration record as bytes, `@setup` becoming the address of `setupCopy`; empty without one.
  Bytes Config(const uint8_t* setupCopy) const;
};

struct DecodeOutcome {
  Bytes pcm;
  std::string failure;  // empty when every call kept its promises
  bool concealed = false;
};

// Decodes the whole case through the public interface with an output buffer of `outputBytes`.
DecodeOutcome DecodeCase(const DecoderApi& api, const StreamCase& c, std::size_t outputBytes = 1 << 20);

// Checks the output against the case's `check`: empty when it holds, else why not; `figure` gets the measure.
std::string CheckOutput(const StreamCase& c, const Bytes& pcm, std::string* figure);

// Every case below the folder, in name order.
std::vector<std::filesystem::path> FindCases(const std::filesystem::path& folder);

}  // namespace zkaudec::testing
