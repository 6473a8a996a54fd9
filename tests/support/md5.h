// MD5 (RFC 1321), for comparing decoded output with published checksums.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zkaudec::testing {

// The digest as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::span<const uint8_t> data);

}  // namespace zkaudec::testing
