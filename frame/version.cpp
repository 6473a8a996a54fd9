/*
 * Builds both report texts during compilation, so the public functions only return views of
 * constants that last as long as the program. The version numbers and component names are appended
 * piece by piece to fixed-size UTF-16 buffers, whose final lengths are then asserted.
 */
#include "frame/version.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace zkaudec {
namespace {

constexpr int kVersion[4] = {2, 0, 1, 1};
constexpr int kRevision = 0;

// The components in the order of the report. MPCDEC names no decoder of the library, and AMR-WB has no line.
constexpr std::string_view kComponents[] = {
    "ZKAUDEC",       "AACDEC",  "AC3DEC",   "ALACVDEC",    "AMRNBDEC",   "APEDEC",     "BSACDEC",
    "DRADEC",        "EVRCDEC", "FLACVDEC", "G711VDEC",    "G723DEC",    "G726DEC",    "G729DEC",
    "LPCMDEC",       "IMADEC",  "MPADEC",   "MPCDEC",      "MSADPCMDEC", "MP4CELPDEC", "MP4HVXCDEC",
    "NELLYMOSERDEC", "RAG2DEC", "RALLDEC",  "SWFADPCMDEC", "VORBISDEC",  "WMADEC"};

template <std::size_t capacity>
struct Text {
  std::array<char16_t, capacity> characters{};
  std::size_t length = 0;
  constexpr void Append(std::string_view text) {
    // Widening each char on its own is correct only for ASCII text.
    for (char c : text) characters[length++] = char16_t(c);
  }
  constexpr void Append(int number) {
    char digits[12] = {};
    int count = 0;
    // Digits come out lowest first and are then copied in reverse; testing after the division lets
    // 0 still yield one digit. The number must not be negative.
    do digits[count++] = char('0' + number % 10), number /= 10;
    while (number != 0);
    while (count > 0) characters[length++] = char16_t(digits[--count]);
  }
  constexpr std::u16string_view View() const { return {characters.data(), length}; }
};

constexpr auto MakeVersion() {
  Text<32> text;
  text.Append("Zkaudec.dll : ");
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text.Append(".");
    text.Append(kVersion[i]);
  }
  text.Append("\n");
  return text;
}

constexpr auto MakeComponents() {
  Text<400> text;
  for (std::string_view name : kComponents) {
    text.Append(name);
    text.Append(": r");
    text.Append(kRevision);
    text.Append("\n");
  }
  return text;
}

constexpr auto kVersionText = MakeVersion();
constexpr auto kComponentText = MakeComponents();
static_assert(kVersionText.length == 22 && kComponentText.length == 341);

}  // namespace

std::u16string_view VersionText() { return kVersionText.View(); }
std::u16string_view ComponentText() { return kComponentText.View(); }

}  // namespace zkaudec
