/*
 * Gives a caller the bytes of a file or pipe through a sliding buffer, with tags at either end
 * left out. Open first finds where trailing tags begin, which needs seeking and so a regular file,
 * then rewinds and skips leading tags through Peek and Consume, which work on a pipe too. After
 * that the caller alternates Peek and Consume in the same way.
 */
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr size_t kReadBytes = size_t(1) << 16;  // what one read asks the system for
constexpr size_t kId3v1Bytes = 128;             // "TAG" and 125 bytes of fields
constexpr size_t kId3v2HeaderBytes = 10;        // "ID3", version, flags, a 28-bit size in four 7-bit bytes
constexpr uint8_t kId3v2HasFooter = 0x10;
constexpr size_t kApeFooterBytes = 32;  // "APETAGEX", version, size, items, flags, 8 reserved bytes
constexpr uint32_t kApeHasHeader = 0x80000000u;
constexpr int kMostTrailingTags = 4;

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Plain fseek takes a long, which is 32 bits on Windows and would limit the offsets.
bool Seek(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

InputFile::~InputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool InputFile::Open(const char* path, std::string& error) {
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  std::error_code failed;
  // On POSIX systems fopen can open a directory for reading, and only a later read would fail.
  if (std::filesystem::is_directory(path, failed)) {
    error = "it is a directory";
    return false;
  }
  const uintmax_t fileBytes = std::filesystem::file_size(path, failed);
  knownEnd_ = !failed && std::filesystem::is_regular_file(path, failed);
  if (knownEnd_) {
    FindTrailingTags(fileBytes);
    // The tag search moved the file position, while Peek counts readTo_ from the start of the
    // file.
    if (!Seek(file_, 0)) {
      error = std::strerror(errno);
      return false;
    }
  }
  SkipLeadingTag();
  if (!readError_.empty()) error = readError_;
  return readError_.empty();
}

bool InputFile::ReadAt(uint64_t offset, uint8_t* bytes, size_t size) {
  return Seek(file_, offset) && std::fread(bytes, 1, size, file_) == size;
}

// ID3v1 takes the last 128 bytes; an APEv2 tag ends in its footer, whose size word counts the items and the
// footer (and a header before them when the flags say so). Either may follow the other.
void InputFile::FindTrailingTags(uint64_t fileBytes) {
  streamEnd_ = fileBytes;
  // Each pass strips one tag from the end, so stacked tags come off in whichever order they lie.
  for (int tag = 0; tag < kMostTrailingTags; ++tag) {
    uint8_t last[kId3v1Bytes];
    if (streamEnd_ >= kId3v1Bytes && ReadAt(streamEnd_ - kId3v1Bytes, last, kId3v1Bytes) &&
        std::memcmp(last, "TAG", 3) == 0) {
      streamEnd_ -= kId3v1Bytes;
      continue;
    }
    uint8_t footer[kApeFooterBytes];
    if (streamEnd_ < kApeFooterBytes || !ReadAt(streamEnd_ - kApeFooterBytes, footer, kApeFooterBytes) ||
        std::memcmp(footer, "APETAGEX", 8) != 0)
      break;
    const uint64_t tagBytes =
        uint64_t(LittleEndian32(footer + 12)) + ((LittleEndian32(footer + 20) & kApeHasHeader) != 0 ? 32 : 0);
    // A size below the footer's own or beyond the bytes left is not believed; the second would
    // wrap streamEnd_. A size word of 200 with the header flag removes 232 bytes.
    if (tagBytes < kApeFooterBytes || tagBytes > streamEnd_) break;
    streamEnd_ -= tagBytes;
  }
  trailingTag_ = fileBytes - streamEnd_;
}

void InputFile::SkipLeadingTag() {
  for (;;) {
    const std::span<const uint8_t> header = Peek(kId3v2HeaderBytes);
    if (header.size() < kId3v2HeaderBytes || std::memcmp(header.data(), "ID3", 3) != 0 || header[3] == 0xFF ||
        ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
      return;
    // Seven bits count in each size byte: 0, 0, 2, 1 is 2 * 128 + 1 = 257, so 267 bytes go, or 277
    // with a footer. The header span is used up before the next Peek, which may move the buffer.
    uint64_t skip = kId3v2HeaderBytes +
                    (uint64_t(header[6]) << 21 | uint64_t(header[7]) << 14 | uint64_t(header[8]) << 7 | header[9]);
    if ((header[5] & kId3v2HasFooter) != 0) skip += kId3v2HeaderBytes;
    leadingTag_ += skip;
    while (skip > 0) {
      // Skipping in pieces keeps a large tag from growing the buffer to its own size.
      const size_t got = Peek(static_cast<size_t>(std::min<uint64_t>(skip, kReadBytes))).size();
      if (got == 0) return;
      Consume(got);
      skip -= got;
    }
  }
}

// Returns fewer bytes than asked only at the end of the stream or after a read error. The span
// points into buffer_, so it holds only until the next Peek.
std::span<const uint8_t> InputFile::Peek(size_t bytes) {
  while (filled_ - start_ < bytes && !finished_) {
    if (start_ != 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
      filled_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() < std::max(bytes, kReadBytes)) buffer_.resize(std::max(bytes, kReadBytes));
    size_t want = buffer_.size() - filled_;
    // Stops short of the trailing tags. readTo_ never passes streamEnd_, so the difference cannot
    // wrap.
    if (knownEnd_) want = static_cast<size_t>(std::min<uint64_t>(want, streamEnd_ - readTo_));
    const size_t got = want == 0 ? 0 : std::fread(buffer_.data() + filled_, 1, want, file_);
    filled_ += got;
    readTo_ += got;
    if (std::ferror(file_) != 0) readError_ = std::strerror(errno);
    finished_ = !readError_.empty() || std::feof(file_) != 0 || (knownEnd_ && readTo_ == streamEnd_);
  }
  return std::span<const uint8_t>(buffer_.data() + start_, std::min(bytes, filled_ - start_));
}

void InputFile::Consume(size_t bytes) {
  // Only bytes that a Peek has already buffered can be consumed; a larger request is cut down.
  bytes = std::min(bytes, filled_ - start_);
  start_ += bytes;
  position_ += bytes;
}
