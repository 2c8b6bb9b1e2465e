// Looking an identifier up in the index, and the archive record of an entry.
#include <quendal/toolchain_manager/index/index.hpp>
#include <type_traits>

namespace quendal::index {

Result<const ToolchainIndexEntry*> find_entry(const ToolchainIndex& index,
                                              const identifiers::Identifier& identifier) {
  for (const ToolchainIndexEntry& entry : index.entries) {
    if (const auto* v2 = std::get_if<ToolchainIndexEntryV2>(&entry)) {
      // A key that is no identifier ends the lookup; keys after the match are never read.
      if (QTRY(identifiers::parse_identifier(v2->key)) == identifier)
        return &entry;
    } else if (identifier == identifiers::tvx_version(std::get<ToolchainIndexEntryV1>(entry).version)) {
      return &entry;
    }
  }
  return failf("No toolchain available for TVX version {}", identifiers::display_identifier(identifier));
}

std::optional<ArchiveRecord> max_version_entry(const ToolchainIndexEntry& entry) {
  if (const auto* v2 = std::get_if<ToolchainIndexEntryV2>(&entry))
    return ArchiveRecord{v2->metadata.filename, v2->metadata.sha512};
  const ToolchainEntryV1* greatest = nullptr;
  for (const ToolchainEntryV1& toolchain : std::get<ToolchainIndexEntryV1>(entry).toolchains) {
    // Byte order; the later of two equal versions wins.
    if (greatest == nullptr || !(toolchain.version < greatest->version))
      greatest = &toolchain;
  }
  if (greatest == nullptr)
    return std::nullopt;
  return ArchiveRecord{greatest->name, greatest->sha512};
}

}  // namespace quendal::index
