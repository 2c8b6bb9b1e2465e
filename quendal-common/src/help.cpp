/*
 * Finds a tool's installed documentation below the home folder and prints its path, prints its
 * Markdown or opens its HTML in a browser; it also words the pointer to the licence.
 * `show_documentation` takes the path from `documentation_file`, checks that it can be reached and
 * then follows one of three branches.
 */
#include <fmt/format.h>
#include <fmt/std.h>

#include <quendal/common/build_settings.hpp>
#include <quendal/common/help.hpp>
#include <quendal/common/home.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/url.hpp>
#include <quendal/common/utf8.hpp>
#include <system_error>

namespace quendal::help {
namespace {

constexpr std::string_view kTarget = "quendal_common::help";

// The whole file as UTF-8 text. A folder in its place opens, and fails when it is read.
Result<std::string> read_text(const std::filesystem::path& file) {
  const platform::File opened =
      QTRY(platform::File::open(file, platform::Access::Read, platform::Creation::MustExist));
  std::string text = QTRY(opened.read_to_end());
  if (!utf8::is_valid(text))
    return fail(Error("stream did not contain valid UTF-8", ErrorKind::InvalidData));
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
  // Only the error code is used: a path that cannot be looked up is reported as missing
  // documentation before anything is printed, for `PathOnly` too.
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec)
    return failf("No doc for {} available at path {}", tool, utf8::lossy_path(file));

  if (action == DocAction::PathOnly)
    return output::print_raw(file.native() + "\n");

  if (form == DocForm::Markdown) {
    log::info(kTarget, "Showing markdown from {}", utf8::lossy_path(file));
    const std::string text =
        QTRY(with_context(read_text(file), "Failed to read in documentation from markdown file"));
    return output::print_raw(text + "\n");
  }

  // A file URL holds an absolute path, so a relative home folder must be refused before the
  // conversion.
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
  // The address goes through the parser, so a host setting that does not parse comes back as an
  // error and not as a broken link.
  const url::Url link =
      QTRY(url::Url::parse(fmt::format("https://{}/.pc-tools/quendal/license.txt", build::kDownloadHost)));
  return fmt::format("The license info for {} can be found at: {}", tool, link.text());
}

}  // namespace quendal::help
