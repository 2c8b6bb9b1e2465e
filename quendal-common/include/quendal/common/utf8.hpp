// The one UTF-8 decoder of the project, and the checks and conversions built on it, for texts that come
// from the operating system, the command line or files as plain bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quendal::utf8 {

// One step of decoding: a well-formed sequence, or an ill-formed one, which counts as one replaced
// character. An ill-formed sequence is the maximal subpart: the longest start of a well-formed sequence
// that the next byte (or the end of the text) cuts short, or else the one byte that starts no sequence.
struct Decoded {
  char32_t code_point = 0;  // U+FFFD for an ill-formed sequence
  std::size_t length = 0;   // bytes taken: 1 to 4
  bool valid = false;
};

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character that starts at byte `offset` of `bytes` (`offset < bytes.size()`). Overlong forms,
// surrogates and values above U+10FFFF are ill-formed.
Decoded decode(std::string_view bytes, std::size_t offset);

// Whether `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Where decoding `bytes` first fails: the index of the first byte that neither starts nor continues a
// well-formed sequence, or `bytes.size()` when the text ends inside a sequence; nothing for valid text.
std::optional<std::size_t> first_error(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

// The bytes of `path` as `to_lossy` gives them: how messages and logs show a path.
std::string lossy_path(const std::filesystem::path& path);

// The number of characters of `bytes`, each ill-formed sequence counting as one (as `to_lossy` shows it).
std::size_t char_count(std::string_view bytes);

// The offset at which the character holding byte `index` begins, each ill-formed sequence counting as one
// character; `bytes.size()` when `index` lies at or past the end.
std::size_t char_start(std::string_view bytes, std::size_t index);

}  // namespace quendal::utf8
