// UTF-8 checks for texts that come from the operating system as plain bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quendal::utf8 {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid(std::string_view bytes);

// The length in bytes of the UTF-8 sequence that starts with `lead`: 1 to 4, or 0 for a byte that
// starts none.
std::size_t sequence_length(unsigned char lead);

// `bytes` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace quendal::utf8
