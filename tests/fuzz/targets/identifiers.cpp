// The identifier rules: a typed identifier, the identifier in an archive file name, and the name under
// which an index's archive file name is kept in the downloads folder.
#include <nlohmann/json.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <quendal/toolchain_manager/index/download.hpp>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

// The pattern check comes before the early return so that refused texts are tested too: refusing a
// text that matches a pattern fails just as accepting one that matches neither does.
void typed_identifier(std::string_view text) {
  const Result<identifiers::Identifier> parsed = identifiers::parse_identifier(text);
  check(parsed.has_value() == (identifiers::is_version(text) || identifiers::is_bundle_id(text)),
        "a text is an identifier when it matches a pattern");
  if (!parsed)
    return;
  check(parsed->text == text, "an identifier keeps its text");
  check(identifiers::ensure_folder_name(*parsed).has_value(), "a typed identifier can name a folder");
  const Result<identifiers::Identifier> again =
      identifiers::identifier_from_json(identifiers::identifier_to_json(*parsed));
  check(again.has_value() && *again == *parsed, "an identifier reads back from its JSON form");
}

// Holds no expected result: the calls run only to show that they return for whatever identifier a
// file name yields. Unlike for a typed identifier, a refusal by `ensure_folder_name` is accepted
// here.
void archive_identifier(std::string_view text) {
  const Result<identifiers::Identifier> found = identifiers::identifier_from_tarball_name(text);
  if (!found)
    return;
  (void)identifiers::debug_identifier(*found);
  (void)identifiers::ensure_folder_name(*found);
}

void archive_name(std::string_view text) {
  const Result<std::string> name = index::archive_file_name(text);
  if (!name)
    return;
  check(identifiers::plain_component(*name), "an archive is kept under a plain file name");
  // The second test lets the kept name be followed by a slash: for "a/b.tgz" the name "b.tgz"
  // passes by the first test, for "a/b.tgz/" only by the second.
  check(text.ends_with(*name) || text.find(*name + "/") != std::string_view::npos,
        "an archive is kept under a component of its name");
}

}  // namespace

// Every input, empty ones included, goes whole to all three checks, with no byte set aside to
// choose one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  typed_identifier(text);
  archive_identifier(text);
  archive_name(text);
  return 0;
}
