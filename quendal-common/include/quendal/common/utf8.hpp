// UTF-8 checks for texts that come from the operating system as plain bytes.
#pragma once

#include <string>
#include <string_view>

namespace quendal::utf8 {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid(std::string_view bytes);

// `bytes` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace quendal::utf8
