/*
 * Writes a version record as compact JSON, as a JSON value or as readable text, and reads it back
 * from JSON. The stream writer and the reader share one field table and match its entries to
 * members by index, while the JSON value spells out the same names itself. Only the readable text
 * shortens the commit hash, so only it fails when the hash cannot be cut at seven bytes.
 */
#include <fmt/format.h>

#include <array>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/json_text.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/common/version.hpp>

namespace quendal::version {
namespace {

using json_reader::Field;
using json_reader::Presence;

// The order matters: the writer and the reader take entries 0 to 5 as the texts, 6 as the
// classification and 7 as the dependencies. A change here has to be matched in both `texts` arrays
// and in the literal indexes.
constexpr std::array<Field, 8> kFields = {{
    {"name"},
    {"version"},
    {"commit_hash"},
    {"commit_date"},
    {"host"},
    {"build_timestamp"},
    {"classification", Presence::Optional},
    {"dependencies", Presence::Optional},
}};

constexpr std::size_t kShortHashLength = 7;

// A text shown in a slicing error, cut (at a character boundary) to its first 256 bytes.
std::string shown_text(std::string_view text) {
  constexpr std::size_t kMaxShown = 256;
  if (text.size() <= kMaxShown)
    return std::string(text);
  // A character that straddles byte 256 is dropped whole, so slightly fewer bytes may be shown.
  return fmt::format("{}[...]", text.substr(0, utf8::char_start(text, kMaxShown)));
}

// The first seven bytes of the commit hash, or the error of a cut outside the text or inside a character.
Result<std::string_view> short_hash(std::string_view hash) {
  if (hash.size() < kShortHashLength)
    return failf("byte index {} is out of bounds of `{}`", kShortHashLength, shown_text(hash));
  const std::size_t start = utf8::char_start(hash, kShortHashLength);
  // A start below 7 means that byte 7 falls inside a character. With six ASCII letters before a
  // two-byte character, `start` is 6 and the error names bytes 6..8.
  if (start < kShortHashLength) {
    const std::size_t length = utf8::decode(hash, start).length;
    return failf("byte index {} is not a char boundary; it is inside '{}' (bytes {}..{}) of `{}`",
                 kShortHashLength, hash.substr(start, length), start, start + length, shown_text(hash));
  }
  // The result points into the caller's string, which has to outlive it.
  return hash.substr(0, kShortHashLength);
}

}  // namespace

Result<void> write_version_info(const VersionInfo& info, std::ostream& sink) {
  // The record is built in memory first, so an error from the JSON writer returns before anything
  // reaches `sink`.
  std::string out;
  json_text::Writer w(out, json_text::Style::Compact);
  w.begin_object();
  // The six texts, then the two optional fields, under the names the reader takes.
  const std::string* const texts[] = {&info.name,        &info.version, &info.commit_hash,
                                      &info.commit_date, &info.host,    &info.build_timestamp};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    QTRY(w.key(kFields[i].name));
    QTRY(w.string(*texts[i]));
  }
  // An absent optional is written as null rather than left out, and the reader turns that null
  // back into an absent value.
  QTRY(w.key(kFields[6].name));
  if (info.classification)
    QTRY(w.string(*info.classification));
  else
    w.null();
  QTRY(w.key(kFields[7].name));
  if (info.dependencies) {
    w.begin_array();
    for (const nlohmann::json& dependency : *info.dependencies)
      QTRY(w.value(dependency));
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
  sink.write(out.data(), static_cast<std::streamsize>(out.size()));
  // This tests the stream's state, so a sink that had already failed before the call is reported
  // too.
  if (!sink)
    return fail("Failed to write the version record");
  return {};
}

nlohmann::json version_info_to_value(const VersionInfo& info) {
  nlohmann::json value = nlohmann::json::object();
  value["name"] = info.name;
  value["version"] = info.version;
  value["commit_hash"] = info.commit_hash;
  value["commit_date"] = info.commit_date;
  value["host"] = info.host;
  value["build_timestamp"] = info.build_timestamp;
  value["classification"] =
      info.classification ? nlohmann::json(*info.classification) : nlohmann::json(nullptr);
  value["dependencies"] = info.dependencies ? nlohmann::json(*info.dependencies) : nlohmann::json(nullptr);
  return value;
}

Result<VersionInfo> read_version_info(json_reader::Reader& reader) {
  VersionInfo info;
  std::string* const texts[] = {&info.name,        &info.version, &info.commit_hash,
                                &info.commit_date, &info.host,    &info.build_timestamp};
  const json_reader::StructShape shape{"struct VersionInfo", kFields};
  // The callback uses QTRY itself, so its result is checked by hand (a nested QTRY would shadow).
  auto read =
      json_reader::read_struct(reader, shape, [&](json_reader::Reader& r, std::size_t field) -> Result<void> {
        // The six texts go straight to the string reader; null gets special treatment only for the
        // two optional fields below.
        if (field < std::size(texts)) {
          *texts[field] = QTRY(r.read_string());
          return {};
        }
        // Null has to be tried before the typed reads, which expect a string or an array.
        if (QTRY(r.take_null())) {
          field == 6 ? info.classification.reset() : info.dependencies.reset();
          return {};
        }
        if (field == 6) {
          info.classification = QTRY(r.read_string());
          return {};
        }
        std::vector<nlohmann::json> dependencies;
        QTRY(r.begin_array("a sequence"));
        while (QTRY(r.next_element()))
          dependencies.push_back(QTRY(r.read_value()));
        // An empty array is stored as an empty list, which stays distinct from the absent value
        // that null gives.
        info.dependencies = std::move(dependencies);
        return {};
      });
  if (!read)
    return fail(std::move(read).error());
  return info;
}

// The first line carries the short hash and the second the full one: "abcdef0123" appears as
// "abcdef0" and then whole. The dependencies are not printed.
Result<std::string> format_version_text(const VersionInfo& info) {
  const std::string_view hash = QTRY(short_hash(info.commit_hash));
  return fmt::format(
      "{} {} ({} {})\ncommit-hash: {}\ncommit-date: {}\nhost: {}\nbuild-timestamp: {}\nclassification: {}\n",
      info.name, info.version, hash, info.commit_date, info.commit_hash, info.commit_date, info.host,
      info.build_timestamp, info.classification ? std::string_view(*info.classification) : "N/A");
}

}  // namespace quendal::version
