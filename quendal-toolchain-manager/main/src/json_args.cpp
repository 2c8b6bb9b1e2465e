// The completion values of `--json-args` and the printing of the command-line description.
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/config/variable.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/index/search.hpp>
#include <quendal/toolchain_manager/main/json_args.hpp>
#include <quendal/toolchain_manager/main/subcommands.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <string>
#include <utility>
#include <variant>

namespace quendal::main {
namespace {

using cli_json::DescriptionExtra;
using cli_json::ValueName;

struct IndexValues {
  std::vector<std::string> versions;
  std::vector<std::string> bundle_ids;
};

// The versions and bundle ids of the cached index in its stored order; none when there is no readable
// cached copy, which only means there is nothing to offer yet.
Result<std::optional<IndexValues>> cached_index_values(const config::Config& configuration) {
  const Result<url::Url>& default_url = config::default_index_url();
  if (!configuration.toolchain_index && !default_url)
    return std::optional<IndexValues>();
  Result<index::ToolchainIndex> cached =
      index::read_cached_index(configuration.toolchain_index ? *configuration.toolchain_index : *default_url);
  if (!cached)
    return std::optional<IndexValues>();
  IndexValues values;
  for (const index::ToolchainIndexEntry& entry : cached->entries) {
    if (const auto* v1 = std::get_if<index::ToolchainIndexEntryV1>(&entry)) {
      values.versions.push_back(v1->version);
      continue;
    }
    const auto& v2 = std::get<index::ToolchainIndexEntryV2>(entry);
    const identifiers::Identifier identifier = QTRY(identifiers::parse_identifier(v2.key));
    if (identifier.kind == identifiers::IdentifierKind::TvxVersion)
      values.versions.push_back(v2.key);
    else
      values.bundle_ids.push_back(v2.key);
  }
  return std::optional<IndexValues>(std::move(values));
}

ValueName value_name(std::string name, std::vector<std::string> values) {
  return ValueName{cli_json::possible(std::move(values)), std::move(name)};
}

}  // namespace

Result<std::vector<DescriptionExtra>> build_description_extras(const config::Config& configuration) {
  std::vector<DescriptionExtra> extras;
  if (std::optional<IndexValues> cached = QTRY(cached_index_values(configuration))) {
    index::retain_release_versions(cached->versions);
    extras.emplace_back(value_name("VERSION", std::move(cached->versions)));
    extras.emplace_back(value_name("HASH", std::move(cached->bundle_ids)));
  }

  if (Result<sdk::ToolchainsStore> store = sdk::read_store(configuration.install_dir)) {
    std::vector<std::string> versions;
    std::vector<std::string> bundle_ids;
    for (const sdk::Toolchain& toolchain : store->toolchains) {
      versions.insert(versions.end(), toolchain.tvx_versions.begin(), toolchain.tvx_versions.end());
      if (toolchain.identifier.kind == identifiers::IdentifierKind::BundleId)
        bundle_ids.push_back(toolchain.identifier.text);
    }
    extras.emplace_back(value_name("TVX_VERSION", std::move(versions)));
    extras.emplace_back(value_name("BUNDLE_ID", std::move(bundle_ids)));
  }

  cli_json::KeyValues assignments{"=", ",", {}};
  std::vector<std::string> names;
  for (const config::ConfigVariable variable : config::kAllVariables) {
    const std::string name(config::display_variable(variable));
    assignments.possible.emplace_back(name, std::vector<std::string>());
    names.push_back(name);
  }
  extras.emplace_back(cli_json::Flag{"set", {cli_json::ValuesDescription{std::move(assignments)}}});
  extras.emplace_back(cli_json::Flag{"unset", {cli_json::possible(std::move(names))}});
  return extras;
}

Result<> print_json_args(std::vector<DescriptionExtra> extras) {
  std::string text = QTRY(cli_json::describe_command_json(build_command(), std::move(extras)));
  text += '\n';
  return output::print_raw(text);
}

}  // namespace quendal::main
