/*
 * Turns the JSON text of a manifest file into a `Manifest` and picks the label text of an SDK
 * version. The shape tables tell the JSON reader which fields and variants to expect; the reader
 * calls back with their positions, and the callbacks store each value in the matching member. The
 * tagged version object has a reader of its own, while the bundler's record is handed to the
 * version module. An error at any level ends the reading, and no partly filled manifest is
 * returned.
 */
#include <array>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/metadata/manifest.hpp>

namespace quendal::metadata {
namespace {

using json_reader::Field;
using json_reader::Presence;
using json_reader::Reader;
using json_reader::StructShape;
using json_reader::TaggedEnumShape;
using json_reader::VariantShape;

constexpr std::string_view kOpenMessage = "Failed to open file for reading the toolchain manifest";
constexpr std::string_view kReadMessage = "Failed to deserialize and read the toolchain manifest from file";

// The order gives the field numbers that the switch in `read_manifest_record` uses, so a field
// added in the middle shifts the cases after it.
constexpr std::array<Field, 4> kManifestFields = {{
    {"tvx_version"},
    {"bundle_id", Presence::Optional},
    {"tvx_repo_url"},
    {"toolchain_bundler"},
}};
constexpr StructShape kManifestShape{"struct Manifest", kManifestFields};

// Variants in the order of `TvxVersion`.
constexpr std::array<Field, 1> kTagFields = {{{"tag"}}};
constexpr std::array<Field, 2> kBranchFields = {{{"commit_sha"}, {"branch_name"}}};
constexpr std::array<Field, 1> kCommitFields = {{{"sha"}}};
constexpr std::array<VariantShape, 3> kTvxVersionVariants = {{
    {"tag", {"struct variant TvxVersion::Tag", kTagFields}},
    {"branch", {"struct variant TvxVersion::Branch", kBranchFields}},
    {"commit", {"struct variant TvxVersion::Commit", kCommitFields}},
}};
constexpr TaggedEnumShape kTvxVersionShape{"internally tagged enum TvxVersion", "type", kTvxVersionVariants};

Result<TvxVersion> read_tvx_version(Reader& reader) {
  TvxVersionTag tag;
  TvxVersionBranch branch;
  TvxVersionCommit commit;
  // Indexed by variant and then field: `[1][1]` is the branch name. The null cells stand for
  // fields that `kTagFields` and `kCommitFields` do not list; a field added to a shape needs its
  // cell here.
  std::string* const texts[3][2] = {
      {&tag.tag, nullptr},
      {&branch.commit_sha, &branch.branch_name},
      {&commit.sha, nullptr},
  };
  const auto read_field = [&](Reader& field_reader, std::size_t variant, std::size_t field) {
    return json_reader::read_string_into(field_reader, *texts[variant][field]);
  };
  switch (QTRY(json_reader::read_tagged_enum(reader, kTvxVersionShape, read_field))) {
    case 0:
      return TvxVersion(std::move(tag));
    case 1:
      return TvxVersion(std::move(branch));
    default:
      return TvxVersion(std::move(commit));
  }
}

Result<Manifest> read_manifest_record(Reader& reader) {
  Manifest manifest;
  const auto read_field = [&](Reader& field_reader, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: {
        auto version = read_tvx_version(field_reader);
        if (!version)
          return fail(std::move(version).error());
        manifest.tvx_version = std::move(*version);
        return {};
      }
      // A missing `bundle_id` and an explicit null both leave the member without a value, whereas
      // `""` stores an empty text that counts as present.
      case 1: {
        const auto is_null = field_reader.take_null();
        if (!is_null)
          return fail(is_null.error());
        if (*is_null) {
          manifest.bundle_id.reset();
          return {};
        }
        // The text must exist before the reader can write into it. If reading then fails, the
        // whole manifest is dropped with it.
        manifest.bundle_id.emplace();
        return json_reader::read_string_into(field_reader, *manifest.bundle_id);
      }
      case 2:
        return json_reader::read_string_into(field_reader, manifest.tvx_repo_url);
      default: {
        manifest.toolchain_bundler = QTRY(version::read_version_info(field_reader));
        return {};
      }
    }
  };
  QTRY(json_reader::read_struct(reader, kManifestShape, read_field));
  return manifest;
}

}  // namespace

// The result refers into `version` and is valid only as long as that object lives and keeps its
// alternative. A branch is labelled by its name, not by its commit.
const std::string& version_label(const TvxVersion& version) {
  // One overload for each alternative: `std::visit` does not compile if a new alternative has
  // none.
  struct Label {
    const std::string& operator()(const TvxVersionTag& v) const { return v.tag; }
    const std::string& operator()(const TvxVersionBranch& v) const { return v.branch_name; }
    const std::string& operator()(const TvxVersionCommit& v) const { return v.sha; }
  };
  return std::visit(Label{}, version);
}

Result<Manifest> read_manifest(const std::filesystem::path& path) {
  const std::string text =
      QTRY(platform::read_regular_file(path, kOpenMessage, kReadMessage, platform::max_small_file));
  return parse_manifest(text);
}

// Needs no file, so text from elsewhere gets the same reading and the same error context as a
// file's content.
Result<Manifest> parse_manifest(std::string_view text) {
  return with_context(json_reader::read_document(text, read_manifest_record), std::string(kReadMessage));
}

}  // namespace quendal::metadata
