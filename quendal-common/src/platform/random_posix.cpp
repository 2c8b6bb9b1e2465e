#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <quendal/common/platform/random.hpp>

namespace quendal::platform {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Without a working kernel generator no identifier we hand out would be unique.
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

std::uint64_t random_u64() {
  std::uint8_t bytes[8];
  random_bytes(bytes);
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes)
    value = (value << 8) | b;
  return value;
}

}  // namespace quendal::platform
