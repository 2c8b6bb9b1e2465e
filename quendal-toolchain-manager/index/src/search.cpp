// The versions that `search` offers, and their table and JSON value.
#include <algorithm>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/index/search.hpp>
#include <ranges>
#include <string_view>
#include <unordered_set>

namespace quendal::index {
namespace {

constexpr std::string_view kVersionHeader = "Version";
constexpr std::string_view kStatusHeader = "Status";

// The width is in bytes but the fill in characters, so a text with multi-byte characters sits short.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t characters = utf8::char_count(text);
  if (characters < width)
    out.append(width - characters, ' ');
}

// Every version that a toolchain of `store` serves, looked up once per row instead of scanning the store.
std::unordered_set<std::string_view> installed_versions(const sdk::ToolchainsStore& store) {
  std::unordered_set<std::string_view> versions;
  for (const sdk::Toolchain& toolchain : store.toolchains)
    versions.insert(toolchain.tvx_versions.begin(), toolchain.tvx_versions.end());
  return versions;
}

}  // namespace

Result<std::vector<std::string>> installable_versions(const ToolchainIndex& index) {
  std::vector<std::string> versions;
  for (const ToolchainIndexEntry& entry : std::views::reverse(index.entries)) {
    if (const auto* v2 = std::get_if<ToolchainIndexEntryV2>(&entry)) {
      const identifiers::Identifier identifier = QTRY(identifiers::parse_identifier(v2->key));
      if (identifier.kind == identifiers::IdentifierKind::TvxVersion)
        versions.push_back(v2->key);
    } else {
      versions.push_back(std::get<ToolchainIndexEntryV1>(entry).version);
    }
  }
  return versions;
}

void retain_release_versions(std::vector<std::string>& versions) {
  std::erase_if(versions, [](const std::string& version) { return version.find('-') != std::string::npos; });
}

void retain_versions_containing(std::vector<std::string>& versions, std::string_view search) {
  std::erase_if(versions,
                [search](const std::string& version) { return version.find(search) == std::string::npos; });
}

Result<VersionSearchResult> search_versions(ToolchainIndex index, const config::Config& configuration,
                                            cli::SearchOpts opts) {
  sdk::ToolchainsStore store = QTRY(sdk::read_store(configuration.install_dir));
  std::vector<std::string> versions = QTRY(installable_versions(index));
  if (!opts.show_all)
    retain_release_versions(versions);
  if (opts.search_substr)
    retain_versions_containing(versions, *opts.search_substr);
  return VersionSearchResult{std::move(store), std::move(index), std::move(opts.search_substr), opts.show_all,
                             std::move(versions)};
}

std::string display_search_result(const VersionSearchResult& result, style::Colors colors) {
  if (result.versions.empty())
    return {};
  std::size_t width = kVersionHeader.size();
  for (const std::string& version : result.versions)
    width = std::max(width, version.size());
  std::string padded_header;
  append_padded(padded_header, kVersionHeader, width);
  std::string out = style::bold(padded_header, colors);
  out += "  ";
  out += style::bold(kStatusHeader, colors);
  out += '\n';
  const std::unordered_set<std::string_view> installed = installed_versions(result.store);
  for (const std::string& version : result.versions) {
    append_padded(out, version, width);
    out += "  ";
    out += installed.contains(version) ? "Installed" : "Not installed";
    out += '\n';
  }
  return out;
}

Result<nlohmann::json> serialize_search_result(const VersionSearchResult& result) {
  nlohmann::json object = nlohmann::json::object();
  object["tvx_versions"] = result.versions;
  return object;
}

std::string text_form(const VersionSearchResult& result) {
  return display_search_result(result, style::stdout_colors());
}

Result<nlohmann::json> json_form(const VersionSearchResult& result) {
  return serialize_search_result(result);
}

}  // namespace quendal::index
