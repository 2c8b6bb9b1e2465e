// `--json-args`: the description of the tool's command line, with the values that only this
// installation knows (SDK versions and bundle ids from the cached index and the store, the names of the
// configuration variables) offered for completion.
#pragma once

#include <quendal/common/cli_json.hpp>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <vector>

namespace quendal::main {

// The completion values for `configuration` as loaded: the versions ("VERSION", releases only) and
// bundle ids ("HASH") of the cached copy of the configured index, left out when that copy cannot be
// read; the versions ("TVX_VERSION") and bundle ids ("BUNDLE_ID") of the store, left out when it cannot
// be read; and the variables of `config --set` and `config --unset`. Nothing is downloaded. A key of the
// cached index that is no identifier fails with the identifier's parse error.
Result<std::vector<cli_json::DescriptionExtra>> build_description_extras(const config::Config& configuration);

// Writes the description of `build_command()` with `extras`, and a line feed, straight to standard
// output: the same text in text and JSON mode.
Result<> print_json_args(std::vector<cli_json::DescriptionExtra> extras);

}  // namespace quendal::main
