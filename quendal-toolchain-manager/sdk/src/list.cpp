// The list of installed toolchains: by version with the toolchains' folders, as a text table and as JSON.
#include <algorithm>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/list.hpp>

namespace quendal::sdk {
namespace {

using nlohmann::json;

// One row of the table: the marker, the first column and the second.
struct Row {
  bool marked = false;
  std::string first;
  std::string second;
};

// Pads by bytes, as the widths are counted.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

std::string table(std::string_view first_header, std::string_view second_header, const std::vector<Row>& rows,
                  style::Colors colors) {
  if (rows.empty())
    return {};
  std::size_t width = first_header.size();
  for (const Row& row : rows)
    width = std::max(width, row.first.size());
  std::string padded_header;
  append_padded(padded_header, first_header, width);
  std::string out = "  ";
  out += style::bold(padded_header, colors);
  out += "  ";
  out += style::bold(second_header, colors);
  out += '\n';
  for (const Row& row : rows) {
    out += row.marked ? '*' : ' ';
    out += ' ';
    append_padded(out, row.first, width);
    out += "  ";
    out += row.second;
    out += '\n';
  }
  return out;
}

std::string versions_column(const std::vector<std::string>& versions) {
  std::string out = "[";
  for (const std::string& version : versions) {
    out += ' ';
    out += version;
    out += ' ';
  }
  out += ']';
  return out;
}

std::string display(const ByToolchain& list, style::Colors colors) {
  std::vector<Row> rows;
  rows.reserve(list.toolchains.size());
  for (const Toolchain& toolchain : list.toolchains) {
    const bool marked = list.default_toolchain && list.default_toolchain->identifier == toolchain.identifier;
    rows.push_back(Row{marked, identifiers::display_identifier(toolchain.identifier),
                       versions_column(toolchain.tvx_versions)});
  }
  return table("Toolchain", "Versions", rows, colors);
}

std::string display(const ByVersion& list, style::Colors colors) {
  // Only a version default marks rows; a bundle-id default names no version.
  const std::string* default_version = nullptr;
  if (list.default_toolchain &&
      list.default_toolchain->identifier.kind == identifiers::IdentifierKind::TvxVersion)
    default_version = &list.default_toolchain->identifier.text;
  std::vector<Row> rows;
  rows.reserve(list.entries.size());
  for (const VersionPath& entry : list.entries) {
    const bool marked = default_version != nullptr && *default_version == entry.tvx_version;
    rows.push_back(Row{marked, entry.tvx_version, utf8::to_lossy(entry.path)});
  }
  return table("Version", "Toolchain", rows, colors);
}

Result<void> check_path(const VersionPath& row) {
  if (!utf8::is_valid(row.path))
    return fail("path contains invalid UTF-8 characters");
  return {};
}

}  // namespace

Result<json> serialize_version_path(const VersionPath& row) {
  QTRY(check_path(row));
  json object = json::object();
  object["path"] = row.path;
  object["tvx_version"] = row.tvx_version;
  return object;
}

Result<ToolchainList> list_by_version(const std::filesystem::path& install_dir, ToolchainsStore&& store) {
  ToolchainsStore consumed = std::move(store);
  ByVersion list{std::move(consumed.default_toolchain), {}};
  std::size_t rows = 0;
  for (const Toolchain& toolchain : consumed.toolchains)
    rows += toolchain.tvx_versions.size();
  list.entries.reserve(rows);
  const std::filesystem::path root = toolchains_root(install_dir);
  for (Toolchain& toolchain : consumed.toolchains) {
    const std::string folder = QTRY(toolchain_dir_text(root, toolchain));
    for (std::string& version : toolchain.tvx_versions)
      list.entries.push_back(VersionPath{std::move(version), folder});
  }
  return ToolchainList(std::move(list));
}

std::string display_toolchain_list(const ToolchainList& list, style::Colors colors) {
  return std::visit([colors](const auto& kind) { return display(kind, colors); }, list);
}

Result<json> serialize_toolchain_list(const ToolchainList& list) {
  json rows = json::array();
  if (const auto* by_toolchain = std::get_if<ByToolchain>(&list)) {
    for (const Toolchain& toolchain : by_toolchain->toolchains)
      rows.push_back(serialize_toolchain(toolchain));
  } else {
    for (const VersionPath& entry : std::get<ByVersion>(list).entries)
      rows.push_back(QTRY(serialize_version_path(entry)));
  }
  json object = json::object();
  object["toolchains"] = std::move(rows);
  return object;
}

std::string text_form(const ToolchainList& list) {
  return display_toolchain_list(list, style::stdout_colors());
}

Result<json> json_form(const ToolchainList& list) {
  return serialize_toolchain_list(list);
}

Result<void> check_json_form(const ToolchainList& list) {
  if (const auto* by_version = std::get_if<ByVersion>(&list)) {
    for (const VersionPath& entry : by_version->entries)
      QTRY(check_path(entry));
  }
  return {};
}

Result<void> write_json_form(json_text::Writer& writer, const ToolchainList& list) {
  writer.begin_object();
  QTRY(writer.key("toolchains"));
  writer.begin_array();
  if (const auto* by_toolchain = std::get_if<ByToolchain>(&list)) {
    for (const Toolchain& toolchain : by_toolchain->toolchains)
      QTRY(writer.value(serialize_toolchain(toolchain)));
  } else {
    // The members in the byte order of their keys, as the value of `serialize_version_path` has them.
    for (const VersionPath& entry : std::get<ByVersion>(list).entries) {
      writer.begin_object();
      QTRY(writer.key("path"));
      QTRY(writer.string(entry.path));
      QTRY(writer.key("tvx_version"));
      QTRY(writer.string(entry.tvx_version));
      writer.end_object();
    }
  }
  writer.end_array();
  writer.end_object();
  return {};
}

}  // namespace quendal::sdk
