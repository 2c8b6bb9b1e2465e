/*
 * Builds errors as a chain: `context` makes the present error the shared, constant cause of a new
 * outer one, so the latest message stands first. `chain` and `format_error_report` follow the
 * causes from the outside in, the one for a list and the other for printable text.
 */
#include <quendal/common/error.hpp>

namespace quendal {
namespace {

// Appends `text` to `out`, continuing every line after the first with `indent`.
void append_indented(std::string& out, const std::string& text, std::string_view indent) {
  for (char c : text) {
    out.push_back(c);
    if (c == '\n')
      out.append(indent);
  }
}

}  // namespace

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

// The outer error starts with the constructor's default kind; this error's kind and exit status
// stay with the cause.
Error Error::context(std::string message) const& {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::context(std::string message) && {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

Error Error::with_exit_status(int status) && {
  exit_status_ = status;
  return std::move(*this);
}

Error Error::with_kind(ErrorKind kind) && {
  kind_ = kind;
  return std::move(*this);
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> messages;
  for (const Error* e = this; e != nullptr; e = e->cause())
    messages.push_back(e->message());
  return messages;
}

std::string format_error_report(const Error& error) {
  std::string out = "Error: ";
  out += error.message();
  std::vector<const Error*> causes;
  for (const Error* e = error.cause(); e != nullptr; e = e->cause())
    causes.push_back(e);
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes.front()->message(), "    ");
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        // The number is right-aligned, so `    0: ` is seven columns wide and later lines of a
        // message are indented by seven spaces to match.
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes[i]->message(), "       ");
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace quendal
