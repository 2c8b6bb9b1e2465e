// The values of `config --set` (NAME=VALUE items separated by commas) and `config --unset`, and what the
// program does with an accepted `--set`: the configuration it gives is saved and read back unchanged.
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/cli/config_options.hpp>
#include <quendal/toolchain_manager/config/config.hpp>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

void check_saved(const std::vector<cli::ConfigAssignment>& items) {
  cli::ConfigOpts opts;
  opts.set = items;
  const Result<cli::ConfigAction> action = cli::config_action_from_opts(opts);
  if (!action)
    return;
  const auto* update = std::get_if<cli::ConfigUpdate>(&*action);
  check(update != nullptr, "`--set` alone asks for an update");
  const Result<config::Config> set =
      config::apply_variables(config::Config{"/opt/tvx", std::nullopt}, update->variables);
  if (!set)
    return;
  const Result<std::string> text = config::config_file_text(*set);
  if (!text) {
    check(!utf8::is_valid(set->install_dir.native()), "only a folder name that is not UTF-8 cannot be saved");
    return;
  }
  const Result<config::Config> read = config::deserialize_config(*text);
  check(read.has_value(), "a saved configuration reads back");
  check(*read == *set, "a saved configuration reads back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (const auto item = cli::parse_config_assignment(text)) {
    check(!item->value.empty(), "an assignment has a value");
    check(std::string(config::display_variable(item->variable)) + "=" + item->value == text,
          "an assignment is its variable's name, \"=\" and its value");
  }

  (void)cli::parse_config_unset_list(text);

  const auto items = cli::parse_config_set_list(text);
  if (!items)
    return 0;
  for (const cli::ConfigAssignment& item : *items)
    check(!item.value.empty() && item.value.find(',') == std::string::npos,
          "a `--set` value is not empty and holds no comma");
  // A command-line argument holds no NUL byte.
  if (text.find('\0') == std::string_view::npos)
    check_saved(*items);
  return 0;
}
