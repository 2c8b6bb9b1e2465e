// The strict readers of the program's JSON files, fed as the program feeds them once it has a file's
// text. The first byte picks the file ('0' config.json, '1' manifest.json, '2' environment.json, '3'
// toolchains.json, '4' the index, '5' .manager-version, '6' any value); the rest is its text. Besides not
// crashing, what a reader accepts must survive the program's own writer: written and read again, it is the
// same record.
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/common/version.hpp>
#include <quendal/metadata/environment.hpp>
#include <quendal/metadata/manifest.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/sdk/folders.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <sstream>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

void config_file(std::string_view text) {
  const Result<config::Config> read = config::deserialize_config(text);
  if (!read)
    return;
  const Result<std::string> written = config::config_file_text(*read);
  check(written.has_value(), "an accepted config.json can be written");
  const Result<config::Config> again = config::deserialize_config(*written);
  check(again.has_value(), "a written config.json reads back");
  check(*again == *read, "a written config.json reads back as the same record");
}

void manifest_file(std::string_view text) {
  const Result<metadata::Manifest> read = metadata::parse_manifest(text);
  if (!read)
    return;
  (void)metadata::version_label(read->tvx_version);
  (void)version::format_version_text(read->toolchain_bundler);
}

void environment_file(std::string_view text) {
  (void)metadata::parse_environment(text);
}

void store_file(std::string_view text) {
  // The program reads an empty file as no store and refuses invalid UTF-8 before parsing.
  if (text.empty() || !utf8::is_valid(text))
    return;
  sdk::ToolchainsStore read;
  if (!sdk::parse_store_text(text, read))
    return;
  const Result<std::string> written = sdk::store_file_text(read);
  if (!written)
    return;  // a text that JSON cannot carry is refused with an error
  sdk::ToolchainsStore again;
  check(sdk::parse_store_text(*written, again).has_value(), "a written toolchains.json reads back");
  check(again.toolchains == read.toolchains, "a written toolchains.json keeps the toolchains");
  check(again.default_toolchain == read.default_toolchain, "a written toolchains.json keeps the default");
  check(again.other_entries == read.other_entries, "a written toolchains.json keeps the other entries");
}

void index_file(std::string_view text) {
  const Result<std::vector<index::ToolchainIndexEntry>> read = index::parse_index(text);
  if (!read)
    return;
  for (const index::ToolchainIndexEntry& entry : *read)
    (void)index::max_version_entry(entry);
}

void manager_version_file(std::string_view text) {
  const Result<sdk::VersionReduced> reduced = sdk::parse_version_reduced(text);
  // The whole record as this program writes it into every toolchain it installs.
  const Result<version::VersionInfo> full = json_reader::read_document(text, version::read_version_info);
  if (!full)
    return;
  std::ostringstream sink;
  check(version::write_version_info(*full, sink).has_value(), "an accepted version record can be written");
  const std::string written = sink.str();
  const Result<version::VersionInfo> again = json_reader::read_document(written, version::read_version_info);
  check(again.has_value(), "a written version record reads back");
  check(*again == *full, "a written version record reads back as the same record");
  // The rebuild of the store reads its name and version from what this program wrote.
  const Result<sdk::VersionReduced> written_reduced = sdk::parse_version_reduced(written);
  check(written_reduced.has_value(), "the rebuild reads a written version record");
  check(written_reduced->name == full->name && written_reduced->version == full->version,
        "the rebuild reads the name and version of a written version record");
  (void)reduced;
}

// Any value, as the store reads the elements of toolchains.json and the entries of other schemas. What the
// strict reader takes, the passes that only check or hold a value take too, and the general JSON parser
// reads it as the same value.
void any_value(std::string_view text) {
  const Result<nlohmann::json> read =
      json_reader::read_document(text, [](json_reader::Reader& reader) { return reader.read_value(); });
  if (!read)
    return;
  const Result<void> skipped =
      json_reader::read_document(text, [](json_reader::Reader& reader) { return reader.skip_value(); });
  check(skipped.has_value(), "a value that can be read can be passed over");
  const Result<json_reader::RawValue> held =
      json_reader::read_document(text, [](json_reader::Reader& reader) { return reader.capture_value(); });
  check(held.has_value(), "a value that can be read can be held");
  const nlohmann::json general = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  check(!general.is_discarded(), "a value that the strict reader takes is JSON");
  check(general == *read, "the strict reader reads the value that the JSON parser reads");
}

constexpr void (*kReaders[])(std::string_view) = {
    config_file, manifest_file, environment_file, store_file, index_file, manager_version_file, any_value};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  constexpr std::size_t kCount = sizeof(kReaders) / sizeof(kReaders[0]);
  // The digits '0', '1', ... pick the readers in order, so that kept inputs are easy to make by hand.
  kReaders[static_cast<unsigned char>(data[0] - '0') % kCount](fuzz::as_text(data + 1, size - 1));
  return 0;
}
