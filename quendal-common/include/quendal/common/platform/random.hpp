// Random bytes from the operating system's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quendal::platform {

// Fills `out` with random bytes (getrandom; blocks only until the pool is first seeded).
void random_bytes(std::span<std::uint8_t> out);

// One uniformly random 64-bit number.
std::uint64_t random_u64();

}  // namespace quendal::platform
