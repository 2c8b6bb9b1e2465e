// A tool's documentation (as a path, as markdown text, or in the browser) and its licence line.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::help {

enum class DocForm { Html, Markdown };
enum class DocAction { Show, PathOnly };

// The documentation file of `tool`: <home>/share/doc/<tool>/html/index.html, or md/index.md.
Result<std::filesystem::path> documentation_file(std::string_view tool, DocForm form);

// `help`: prints the path (`PathOnly`), prints the markdown (`Markdown`), or opens the HTML file in the
// desktop's browser. The file must exist: "No doc for {tool} available at path {path}".
Result<void> show_documentation(std::string_view tool, DocForm form, DocAction action);

// "The license info for {tool} can be found at: {url}", the URL on the build's download host.
Result<std::string> license_text(std::string_view tool);

}  // namespace quendal::help
