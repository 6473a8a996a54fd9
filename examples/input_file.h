// The input of zkdecode: a file read in pieces through a window that grows only as far as one call needs, with
// the tags that stand before the first frame or after the last one set aside, so that no decoder sees them.
#ifndef ZKDECODE_INPUT_FILE_H
#define ZKDECODE_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the file and finds its tags; false with the system's reason in `error`.
  bool Open(const char* path, std::string& error);

  // Up to `bytes` bytes from the current position (fewer only at the end of the stream), read as needed.
  std::span<const uint8_t> Peek(size_t bytes);
  void Consume(size_t bytes);

  // The file offset of the first byte that Peek gives.
  uint64_t position() const { return position_; }
  // True when nothing more will be read: what Peek gives is all that is left of the stream.
  bool atEnd() const { return finished_; }
  // The system's reason when a read failed; empty while none has.
  const std::string& readError() const { return readError_; }
  // What was set aside: an ID3v2 tag at the start, ID3v1 and APEv2 tags at the end (0 where there is none).
  uint64_t leadingTagBytes() const { return leadingTag_; }
  uint64_t trailingTagBytes() const { return trailingTag_; }

 private:
  void FindTrailingTags(uint64_t fileBytes);
  void SkipLeadingTag();
  bool ReadAt(uint64_t offset, uint8_t* bytes, size_t size);

  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;        // first unconsumed byte in buffer_
  size_t filled_ = 0;       // bytes of buffer_ that hold data
  uint64_t position_ = 0;   // file offset of buffer_[start_]
  uint64_t readTo_ = 0;     // file offset of the next byte to read
  uint64_t streamEnd_ = 0;  // file offset where the trailing tags begin (or the file's size)
  bool knownEnd_ = false;   // false for input whose size cannot be known beforehand
  bool finished_ = false;   // nothing more will be read
  uint64_t leadingTag_ = 0;
  uint64_t trailingTag_ = 0;
  std::string readError_;
};

#endif  // ZKDECODE_INPUT_FILE_H
