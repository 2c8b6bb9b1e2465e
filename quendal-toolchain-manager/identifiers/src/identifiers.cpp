#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <quendal/common/debug_text.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <vector>

namespace quendal::identifiers {
namespace {

constexpr std::string_view kTvxVersionKey = "tvx_version";
constexpr std::string_view kBundleIdKey = "bundle_id";

std::string_view variant_name(IdentifierKind kind) {
  return kind == IdentifierKind::TvxVersion ? "TvxVersion" : "BundleId";
}

// How a JSON value is named in a reading error ("integer `5`", "map", ...).
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "unit value";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", debug_text::quoted(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::unexpected<Error> unknown_variant(std::string_view key) {
  return failf("unknown variant `{}`, expected `{}` or `{}`", key, kTvxVersionKey, kBundleIdKey);
}

}  // namespace

Identifier tvx_version(std::string text) {
  return Identifier{IdentifierKind::TvxVersion, std::move(text)};
}

Identifier bundle_id(std::string text) {
  return Identifier{IdentifierKind::BundleId, std::move(text)};
}

std::string debug_identifier(const Identifier& identifier) {
  std::string out(variant_name(identifier.kind));
  out += '(';
  debug_text::append_quoted(out, identifier.text);
  out += ')';
  return out;
}

std::string debug_selection(const ToolchainSelection& selection) {
  return fmt::format("ToolchainSelection({})", debug_identifier(selection.identifier));
}

nlohmann::json identifier_to_json(const Identifier& identifier) {
  const std::string_view key = identifier.kind == IdentifierKind::TvxVersion ? kTvxVersionKey : kBundleIdKey;
  nlohmann::json object = nlohmann::json::object();
  object[std::string(key)] = identifier.text;
  return object;
}

nlohmann::json selection_to_json(const std::optional<ToolchainSelection>& selection) {
  if (!selection)
    return nullptr;
  return identifier_to_json(selection->identifier);
}

Result<Identifier> identifier_from_json(const nlohmann::json& value) {
  if (value.is_string()) {
    // A bare variant name has no text to carry.
    const std::string& name = value.get_ref<const std::string&>();
    if (identifier_kind_of_key(name))
      return fail("invalid type: unit variant, expected newtype variant");
    return unknown_variant(name);
  }
  if (!value.is_object())
    return failf("invalid type: {}, expected string or map", describe(value));
  if (value.size() != 1)
    return fail("invalid value: map, expected map with a single key");
  const auto entry = value.begin();
  const std::optional<IdentifierKind> kind = identifier_kind_of_key(entry.key());
  if (!kind)
    return unknown_variant(entry.key());
  if (!entry->is_string())
    return failf("invalid type: {}, expected a string", describe(*entry));
  return Identifier{*kind, entry->get<std::string>()};
}

std::optional<IdentifierKind> identifier_kind_of_key(std::string_view key) {
  if (key == kTvxVersionKey)
    return IdentifierKind::TvxVersion;
  if (key == kBundleIdKey)
    return IdentifierKind::BundleId;
  return std::nullopt;
}

Result<std::optional<ToolchainSelection>> selection_from_json(const nlohmann::json& value) {
  if (value.is_null())
    return std::optional<ToolchainSelection>();
  Identifier identifier = QTRY(identifier_from_json(value));
  return std::optional<ToolchainSelection>(ToolchainSelection{std::move(identifier)});
}

namespace {

// "|" inside the brackets is a member of the class, as written; "$" is the end of the text only.
constexpr const char* kVersionPattern = R"(^v[0-9|a-z|A-Z|\-|\.]+$)";
constexpr const char* kBundleIdPattern = R"(^[0-9|a-z|A-Z]{10}$)";

// Unanchored, and in "\.tar.gz" only the first dot is literal.
constexpr const char* kCurrentTarballPattern =
    R"(tvx-toolchain-(x86_64-windows|x86_64-linux|x86_64-macos|aarch64-macos)-(?P<identifier>[0-9|a-z|A-Z]+).*\.tar.gz)";
constexpr const char* kOlderTarballPattern =
    R"(tvx-toolchain-(windows-x86_64|linux-x86_64|macos-x86_64|macos-aarch64)-(?P<tvx>[a-z|A-Z|0-9|\-|.]*)-([0-9]{8}T[0-9]{6})-([0-9|a-z]{7}).*\.tar.gz)";

bool whole_match(const re2::RE2& pattern, std::string_view text) {
  // The anchors are in the patterns themselves, so an unanchored search is a whole-text match.
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// The outcome of one archive naming form: the group's text, or the form's error text.
struct FormMatch {
  std::optional<std::string> text;
  std::string error;
};

// Searches `name` for the first match of `pattern` and takes its group `group`. A pattern that does not
// compile is an error with the message `compile_error`.
Result<FormMatch> match_form(const char* pattern, const char* compile_error, const std::string& group,
                             std::string_view name) {
  const re2::RE2 re(pattern, re2::RE2::Quiet);
  if (!re.ok())
    return fail(compile_error);
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!re.Match(re2::StringPiece(name.data(), name.size()), 0, name.size(), re2::RE2::UNANCHORED,
                groups.data(), static_cast<int>(groups.size())))
    return FormMatch{std::nullopt, "Input tarball filename did not match expected pattern"};
  const auto& named = re.NamedCapturingGroups();
  const auto index = named.find(group);
  // A group that took part in the match has a position even when it captured nothing; an empty text
  // is a result.
  if (index == named.end() || groups[static_cast<std::size_t>(index->second)].data() == nullptr)
    return FormMatch{std::nullopt, fmt::format("No capture group '{}'", group)};
  const re2::StringPiece captured = groups[static_cast<std::size_t>(index->second)];
  return FormMatch{std::string(captured.data(), captured.size()), {}};
}

}  // namespace

// Both patterns are constants that the unit tests compile; a failure here would be a defect of this
// program, and such a pattern would match nothing.
const re2::RE2& init_version_regex() {
  static const re2::RE2 pattern(kVersionPattern, re2::RE2::Quiet);
  return pattern;
}

const re2::RE2& init_bundle_id_regex() {
  static const re2::RE2 pattern(kBundleIdPattern, re2::RE2::Quiet);
  return pattern;
}

bool is_version(std::string_view text) {
  return whole_match(init_version_regex(), text);
}

bool is_bundle_id(std::string_view text) {
  return whole_match(init_bundle_id_regex(), text);
}

Result<Identifier> parse_identifier(std::string_view text) {
  if (is_version(text))
    return tvx_version(std::string(text));
  if (is_bundle_id(text))
    return bundle_id(std::string(text));
  return failf("String {} did not match any known identifier patterns", text);
}

Result<Identifier> identifier_from_tarball_name(std::string_view name) {
  FormMatch current = QTRY(match_form(kCurrentTarballPattern,
                                      "Unable to compile tarball filename regex (new)", "identifier", name));
  if (current.text)
    return bundle_id(std::move(*current.text));
  FormMatch older =
      QTRY(match_form(kOlderTarballPattern, "Unable to compile tarball filename regex (old)", "tvx", name));
  if (older.text)
    return tvx_version(std::move(*older.text));
  return failf("Failed to find sdk version for {}. Old format - {} | New format - {}", name, older.error,
               current.error);
}

const std::string& display_identifier(const Identifier& identifier) {
  return identifier.text;
}

bool plain_component(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

std::optional<std::string_view> last_path_component(std::string_view name) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".")
      last = component;
    start = end + 1;
  }
  if (last.empty() || last == "..")
    return std::nullopt;
  return last;
}

Result<> ensure_folder_name(const Identifier& identifier) {
  if (plain_component(identifier.text))
    return {};
  return failf("Identifier {} cannot name a toolchain folder", debug_identifier(identifier));
}

}  // namespace quendal::identifiers
