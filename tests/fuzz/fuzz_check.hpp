// What the fuzz targets share: the entry that libFuzzer or the replay main calls, and the check that
// turns a broken property into a crash that both report with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quendal::fuzz {

// Stops the run with `what` when `holds` is false: the fuzzer keeps the input as a crash.
inline void check(bool holds, std::string_view what) {
  if (holds)
    return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quendal::fuzz
