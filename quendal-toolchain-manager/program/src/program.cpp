#include <quendal/common/build_info.hpp>
#include <quendal/common/build_settings.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <string>

namespace quendal::program {

version::VersionInfo tool_version_info() {
  version::VersionInfo info;
  info.name = std::string(kProgramName);
  info.version = std::string(kProgramVersion);
  info.commit_hash = build::kCommitHash;
  info.commit_date = build::kCommitDate;
  info.host = build::kHostTriple;
  info.build_timestamp = build::kBuildTimestamp;
  info.classification = "xol-external";
  return info;
}

}  // namespace quendal::program
