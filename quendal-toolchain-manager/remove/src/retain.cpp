#include <quendal/toolchain_manager/remove/retain.hpp>

namespace quendal::remove {

void retain_other_toolchains(std::vector<sdk::Toolchain>& toolchains, const sdk::Identifier& identifier) {
  std::erase_if(toolchains,
                [&](const sdk::Toolchain& toolchain) { return toolchain.identifier == identifier; });
}

}  // namespace quendal::remove
