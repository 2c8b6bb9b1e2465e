// Error values with a chain of causes, and the end-of-run report that prints them.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace quendal {

// What kind of failure an error is, for the few callers that must tell failures apart
// (a missing file from a refused one); most errors are `Other`.
enum class ErrorKind {
  Other,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  CreationFailed,  // the file to be written could not be made, the error of the operating system its cause
};

// One failure: a message and, optionally, the error that caused it. Callers add context on the
// way up with `context`, which makes a new outer error whose cause is the old one.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

  // The operating-system error `errnum` in the form "No such file or directory (os error 2)", of the
  // kind that it stands for. This and the two below are the platform module's.
  static Error from_errno(int errnum);
  // `from_errno` of the current `errno`.
  static Error last_os_error();
  // The operating-system error that the standard library reports as `code` (std::filesystem's, say).
  static Error from_error_code(const std::error_code& code);

  // A new error with the message `message` whose cause is this error. The exit status stays with the
  // inner error: only a run's outermost error chooses the status.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message) &&;

  // This error, asking the run that it ends to exit with `status` instead of 1.
  [[nodiscard]] Error with_exit_status(int status) &&;

  // This error, of the kind `kind`: for a context that stands for a failure that callers tell apart.
  [[nodiscard]] Error with_kind(ErrorKind kind) &&;

  const std::string& message() const { return message_; }
  // The next error of the chain, or nullptr.
  const Error* cause() const { return cause_.get(); }
  ErrorKind kind() const { return kind_; }
  // The errno value for an operating-system error, else 0.
  int os_code() const { return os_code_; }
  // The exit status that this error asks of the run, if it asks for one.
  std::optional<int> exit_status() const { return exit_status_; }

  // The messages of the chain, this error's first.
  std::vector<std::string> chain() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  int os_code_ = 0;
  std::optional<int> exit_status_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

template <class... A>
std::unexpected<Error> failf(fmt::format_string<A...> format, A&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<A>(args)...)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// `result` unchanged when it holds a value, else its error wrapped in the context message `message`.
// (g++ 12's std::expected has no transform_error.)
template <class T>
Result<T> with_context(Result<T>&& result, std::string message) {
  if (!result)
    return std::unexpected<Error>(std::move(result).error().context(std::move(message)));
  return std::move(result);
}

// As above, with the message made by `make_message` only when there is an error.
template <class T, class F>
requires std::is_invocable_r_v<std::string, F> Result<T> with_context(Result<T>&& result, F&& make_message) {
  if (!result)
    return std::unexpected<Error>(std::move(result).error().context(make_message()));
  return std::move(result);
}

// The report written to standard error when a run ends with `error`: "Error: " and the message, then,
// when there are causes, an empty line, "Caused by:" and the causes (indented by four blanks when there
// is one, numbered in a five-column field when there are several). Ends with a line feed.
std::string format_error_report(const Error& error);

}  // namespace quendal

// Evaluates a Result expression; on error returns it from the enclosing function, otherwise yields the
// value. Uses a GNU statement expression.
#define QTRY_CONCAT_INNER_(a, b) a##b
#define QTRY_CONCAT_(a, b) QTRY_CONCAT_INNER_(a, b)
#define QTRY(...) QTRY_IMPL_(QTRY_CONCAT_(qtry_result_, __COUNTER__), __VA_ARGS__)
// A unique name per expansion, so a QTRY inside a lambda inside a QTRY does not shadow the outer one.
#define QTRY_IMPL_(name, ...)                            \
  ({                                                     \
    auto&& name = (__VA_ARGS__);                         \
    if (!name)                                           \
      return ::std::unexpected(std::move(name).error()); \
    std::move(name).value();                             \
  })
