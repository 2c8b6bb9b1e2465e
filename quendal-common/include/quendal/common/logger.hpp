// Where a run's log records go: the log file in the home's `logs` folder, a sink that feeds the JSON
// output stream, or both; set up once per run on top of the facade of log.hpp.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <quendal/common/cli_common.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/log.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::logger {

// Receives each record when "stdout" is among the log outputs; the message is valid UTF-8 (U+FFFD in
// place of invalid bytes) with URL passwords masked.
using Sink = std::function<void(log::Level level, std::string_view message)>;

// Why the logging set-up failed.
class LoggerError {
 public:
  enum class Kind { Config, LogLevel, Io };

  // The configuration was refused: "Error occurred when configuring logger" over `problems`.
  static LoggerError config(const std::vector<std::string>& problems);
  // A logger is installed already: "Error setting log level" over `facade_error`.
  static LoggerError log_level(Error facade_error);
  // An I/O error, which is the whole chain.
  static LoggerError io(Error io_error);

  Kind kind() const { return kind_; }
  // The chain: the variant's text first, then its causes.
  const Error& error() const { return error_; }

 private:
  LoggerError(Kind kind, Error error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  Error error_;
};

// "Error occured when instantiating logger" (spelled so) caused by `error`'s chain.
Error instantiation_error(const LoggerError& error);

// Turns records into text from a pattern: {d(FORMAT)(utc)} or {d(FORMAT)(local)} the time (FORMAT
// knows %Y %m %d %H %M %S %.Nf %%), {l} the level, {m} the message, {n} a line feed, "{{" and "}}"
// braces; everything else, a malformed directive included, is copied.
class PatternEncoder {
 public:
  explicit PatternEncoder(std::string_view pattern);

  // Appends the text of `record` written at `now` to `out`.
  void encode(std::string& out, const log::Record& record, std::chrono::system_clock::time_point now) const;

 private:
  struct Segment {
    enum class Kind { Text, Date, Level, Message, Newline };
    Kind kind = Kind::Text;
    std::string text;  // the text to copy, or the time format
    bool utc = true;   // for Date: UTC or local time
  };
  std::vector<Segment> segments_;
};

// The line pattern with every "(program)" replaced by `program` before the pattern is read.
std::string log_pattern(std::string_view program);

// `message` with the password of every URL's user part replaced by "***".
std::string mask_url_passwords(std::string_view message);

class FileAppender;

// The set-up record, built step by step and consumed by `build_and_install`.
struct LoggerConfigBuilder {
  log::Level level = log::Level::Info;
  std::string pattern;
  std::shared_ptr<FileAppender> file_appender;  // set by `add_file_appender`
  std::optional<Sink> sink;                     // set when "stdout" is requested
};

// Sets up logging from `arguments` (level info when absent, outputs {file} when none), with `sink`
// for the "stdout" output, and installs it. Called once per process.
std::expected<void, LoggerError> init_logger(const cli_common::LoggerArguments& arguments,
                                             const Sink& sink = {});

// A builder for `level` with the pattern made for the program name and no appender.
std::expected<LoggerConfigBuilder, LoggerError> new_config_builder(log::Level level);

// The requested outputs without duplicates; {File} when none is given.
std::set<cli_common::LogOutput> collect_log_outputs(const cli_common::LoggerArguments& arguments);

// `builder` with the appender of <home>/logs/<log_prefix()>-<program>.txt, opened for appending
// with its missing directories made (the ones below the home owner-only) and the file owner-only.
// A "/" in the prefix makes subfolders of `logs`; its empty, "." and ".." parts are dropped, so the
// file never lands outside `logs`.
std::expected<LoggerConfigBuilder, LoggerError> add_file_appender(LoggerConfigBuilder builder);

// The logger that `build_and_install` would install, not installed: the file first, then the sink,
// every target filtered by the level. A builder without any appender is a `Config` error with the
// problem "No appenders for the logger has been set!".
std::expected<std::unique_ptr<log::Logger>, LoggerError> build_logger(LoggerConfigBuilder builder);

// `build_logger`, then installs it as the process's logger with the builder's level as maximum.
std::expected<void, LoggerError> build_and_install(LoggerConfigBuilder builder);

// QUENDAL_LOG_PREFIX when set and valid UTF-8 (an empty value counts), else `default_log_prefix()`.
std::string log_prefix();

// The start time, a hyphen and the run id; computed once per process.
const std::string& default_log_prefix();

// A random version-4 UUID as 32 hexadecimal digits; computed once per process.
const std::string& run_id();

// The UTC time of first use as "%Y%m%d-T%H%M%S.%f%Z"; computed once per process.
const std::string& start_timestamp();

// The running executable's file name without its last extension, or nothing.
std::optional<std::string> program_name();

// The file name of `executable` without its last extension, invalid UTF-8 replaced by U+FFFD;
// nothing when the path has no file name.
std::optional<std::string> program_name_of(const std::filesystem::path& executable);

// `prefix`, a hyphen, and `program` with its extension set to "txt" ("tool.beta" gives "tool.txt").
std::string log_file_name(std::string_view prefix, std::string_view program);

}  // namespace quendal::logger
