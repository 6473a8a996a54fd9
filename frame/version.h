// The version report: "Zkaudec.dll : 2.0.1.1\n" and one "NAME: r0\n" line per component.
#pragma once

#include <string_view>

namespace zkaudec {

std::u16string_view VersionText();
std::u16string_view ComponentText();

}  // namespace zkaudec
