#include <fmt/format.h>
#include <fmt/std.h>

#include <fstream>
#include <quendal/common/build_settings.hpp>
#include <quendal/common/help.hpp>
#include <quendal/common/home.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/url.hpp>
#include <quendal/common/utf8.hpp>
#include <sstream>
#include <system_error>

namespace quendal::help {
namespace {

constexpr std::string_view kTarget = "quendal_common::help";

Result<std::string> read_markdown(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return fail(Error::last_os_error().context("Failed to read in documentation from markdown file"));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return fail(Error::last_os_error().context("Failed to read in documentation from markdown file"));
  std::string text = std::move(content).str();
  if (!utf8::is_valid(text)) {
    return fail(Error("stream did not contain valid UTF-8", ErrorKind::InvalidData)
                    .context("Failed to read in documentation from markdown file"));
  }
  return text;
}

}  // namespace

Result<std::filesystem::path> documentation_file(std::string_view tool, DocForm form) {
  const std::filesystem::path home = QTRY(home::home_dir());
  const std::filesystem::path folder = home / "share" / "doc" / std::string(tool);
  return form == DocForm::Markdown ? folder / "md" / "index.md" : folder / "html" / "index.html";
}

Result<void> show_documentation(std::string_view tool, DocForm form, DocAction action) {
  const std::filesystem::path file = QTRY(documentation_file(tool, form));
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec)
    return failf("No doc for {} available at path {}", tool, utf8::to_lossy(file.native()));

  if (action == DocAction::PathOnly)
    return output::print_raw(file.native() + "\n");

  if (form == DocForm::Markdown) {
    log::info(kTarget, "Showing markdown from {}", utf8::to_lossy(file.native()));
    return output::print_raw(QTRY(read_markdown(file)) + "\n");
  }

  if (!file.is_absolute())
    return fail("doc file path was not absolute");
  const url::Url link = QTRY(url::from_file_path(file));
  log::info(kTarget, "Opening web browser at URL {}", link.text());
  auto opened = home::open_with_shell(link.text());
  if (!opened)
    return fail(opened.error().to_error());
  return {};
}

Result<std::string> license_text(std::string_view tool) {
  const url::Url link =
      QTRY(url::Url::parse(fmt::format("https://{}/.pc-tools/quendal/license.txt", build::kDownloadHost)));
  return fmt::format("The license info for {} can be found at: {}", tool, link.text());
}

}  // namespace quendal::help
