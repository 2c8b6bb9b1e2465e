// Printing a tool's built-in changelog: the whole text, or only its newest entry.
#pragma once

#include <quendal/common/error.hpp>

#include <string>
#include <string_view>

namespace quendal::changelog {

// The newest entry of `changelog_text` with its "#### " heading: the text from the first "\n#### " up to
// the next one or the end; empty when the text has no such entry.
std::string latest_entry(std::string_view changelog_text);

// What --changelog-full (`full` true) or --changelog prints: the whole text or the newest entry, each
// followed by a line feed; nothing at all when there is no entry to print.
std::string changelog_output(std::string_view changelog_text, bool full);

}  // namespace quendal::changelog
