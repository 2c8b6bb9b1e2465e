// The removal's change to the store's list of toolchains.
#pragma once

#include <quendal/toolchain_manager/sdk/toolchain.hpp>
#include <vector>

namespace quendal::remove {

// Removes from `toolchains` every toolchain whose identifier equals `identifier`; the others keep
// their order.
void retain_other_toolchains(std::vector<sdk::Toolchain>& toolchains, const sdk::Identifier& identifier);

}  // namespace quendal::remove
