#include <quendal/toolchain_manager/cli/records/options.hpp>

namespace quendal::cli {

std::string_view display_list_strategy(ListStrategy strategy) {
  switch (strategy) {
    case ListStrategy::ByTvxVersion:
      return "tvx-version";
    case ListStrategy::ByIdentifier:
      return "identifier";
  }
  return {};
}

std::string_view display_script_type(ScriptType type) {
  switch (type) {
    case ScriptType::Cmd:
      return "cmd";
    case ScriptType::Sh:
      return "sh";
  }
  return {};
}

}  // namespace quendal::cli
