#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <quendal/common/home.hpp>
#include <quendal/common/logger.hpp>
#include <quendal/common/platform/log_files.hpp>
#include <quendal/common/platform/process.hpp>
#include <quendal/common/time_format.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/common/uuid.hpp>
#include <utility>

namespace quendal::logger {

// One destination of records.
class Appender {
 public:
  virtual ~Appender() = default;
  virtual void append(const log::Record& record) = 0;
  virtual void flush() {}
};

// Encodes each record into one line and appends it to an open file. Lines from several threads
// are written one at a time.
class FileAppender final : public Appender {
 public:
  FileAppender(platform::File file, PatternEncoder encoder)
      : file_(std::move(file)), encoder_(std::move(encoder)) {}

  void append(const log::Record& record) override {
    // The line is built before the lock is taken, so threads encode side by side and wait only for
    // the write. The time is also read before the lock, so neighbouring lines in the file can be
    // slightly out of time order.
    std::string line;
    encoder_.encode(line, record, std::chrono::system_clock::now());
    const std::lock_guard<std::mutex> lock(mutex_);
    // A log line that cannot be written is lost; logging must never end the run.
    (void)file_.write_all(line);
  }

 private:
  platform::File file_;
  PatternEncoder encoder_;
  // Guards file_ only; encoder_ is not changed after construction and is read without the lock.
  std::mutex mutex_;
};

namespace {

// These names tie each appender to the root logger's list in build_logger. They must differ, or
// assemble reports a duplicate.
constexpr std::string_view kFileAppenderName = "logfile";
constexpr std::string_view kSinkAppenderName = "quendal_output_framework";

// Hands on the level and the bare message: the pattern is not applied and the target is dropped.
// No lock is held around the call, so a sink used from several threads must do its own locking.
class SinkAppender final : public Appender {
 public:
  explicit SinkAppender(Sink sink) : sink_(std::move(sink)) {}
  void append(const log::Record& record) override {
    // The builder's sink counts as set even when it holds an empty Sink, so the callable itself is
    // tested before the call.
    if (sink_)
      sink_(record.level, record.message);
  }

 private:
  Sink sink_;
};

// The installed logger: one root level over every target, and its appenders in order.
class ConfiguredLogger final : public log::Logger {
 public:
  ConfiguredLogger(log::Level level, std::vector<std::shared_ptr<Appender>> appenders)
      : level_(level), appenders_(std::move(appenders)) {}

  void log(const log::Record& record) override {
    // Off is tested by itself, so a record marked Off is dropped whatever number stands behind it.
    if (record.level == log::Level::Off || static_cast<int>(record.level) > static_cast<int>(level_))
      return;
    // Records are text: bytes that are not UTF-8 (a path, an argument) show as U+FFFD in every
    // appender, so the file and the JSON stream carry the same valid text.
    std::string_view message = record.message;
    // `message` is only a view, so the string it points into must live until the appenders have
    // run. That is why `repaired` and `masked` are declared outside their if blocks.
    std::string repaired;
    if (!utf8::is_valid(message)) {
      repaired = utf8::to_lossy(message);
      message = repaired;
    }
    std::string masked;
    // mask_url_passwords returns a new string even when it masks nothing, so this search spares
    // messages without a URL the copy.
    if (message.find("://") != std::string_view::npos) {
      masked = mask_url_passwords(message);
      message = masked;
    }
    // Level and target are passed on as they came. The record holds views, so an appender that
    // keeps text after append returns must copy it.
    const log::Record safe{record.level, record.target, message};
    for (const auto& appender : appenders_)
      appender->append(safe);
  }

  void flush() override {
    for (const auto& appender : appenders_)
      appender->flush();
  }

 private:
  log::Level level_;
  std::vector<std::shared_ptr<Appender>> appenders_;
};

// Named appenders and the root logger's level and appender names, checked when assembled.
struct LogConfig {
  // A list of pairs rather than a map, so that a repeated name survives until assemble can report
  // it.
  std::vector<std::pair<std::string, std::shared_ptr<Appender>>> appenders;
  log::Level root_level = log::Level::Info;
  std::vector<std::string> root_appenders;
};

// Collects all problems before failing, so one run reports them together. Appenders `a`, `a` with
// the root name `b` give two: the duplicate `a` and the nonexistent `b`.
std::expected<std::unique_ptr<log::Logger>, std::vector<std::string>> assemble(const LogConfig& config) {
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < config.appenders.size(); ++i) {
    // Looks back only, so each pair is compared once; three entries with one name give 1 + 2 = 3
    // messages.
    for (std::size_t j = 0; j < i; ++j) {
      if (config.appenders[j].first == config.appenders[i].first)
        problems.push_back(fmt::format("Duplicate appender name `{}`", config.appenders[i].first));
    }
  }
  std::vector<std::shared_ptr<Appender>> chosen;
  for (const std::string& name : config.root_appenders) {
    const auto found = std::find_if(config.appenders.begin(), config.appenders.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    if (found == config.appenders.end())
      problems.push_back(fmt::format("Reference to nonexistent appender `{}`", name));
    else
      chosen.push_back(found->second);
  }
  if (!problems.empty())
    return std::unexpected(std::move(problems));
  return std::make_unique<ConfiguredLogger>(config.root_level, std::move(chosen));
}

constexpr std::string_view kLogsDir = "logs";

// The place of the log file `name` inside `logs`: each "/" starts a subfolder, and the empty, "." and
// ".." parts are dropped, so that no prefix can put the file anywhere else.
std::filesystem::path below_logs(std::string_view name) {
  std::filesystem::path path(kLogsDir);
  while (!name.empty()) {
    // For the last part `slash` is npos: substr then takes all that is left and remove_prefix
    // empties `name`, which ends the loop. As an example, "a//../b.txt" becomes logs/a/b.txt.
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (!part.empty() && part != "." && part != "..")
      path /= part;
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
  }
  return path;
}

std::unexpected<LoggerError> io_failure(Error error) {
  return std::unexpected(LoggerError::io(std::move(error)));
}

}  // namespace

LoggerError LoggerError::config(const std::vector<std::string>& problems) {
  std::string joined;
  for (const std::string& problem : problems) {
    if (!joined.empty())
      joined += '\n';
    joined += problem;
  }
  return LoggerError(Kind::Config,
                     Error(std::move(joined)).context("Error occurred when configuring logger"));
}

LoggerError LoggerError::log_level(Error facade_error) {
  return LoggerError(Kind::LogLevel, std::move(facade_error).context("Error setting log level"));
}

LoggerError LoggerError::io(Error io_error) {
  return LoggerError(Kind::Io, std::move(io_error));
}

// The Kind is dropped here: the caller gets a plain Error with one more layer of context.
Error instantiation_error(const LoggerError& error) {
  return error.error().context("Error occured when instantiating logger");
}

// Succeeds at most once per process, since a second logger is refused at the install step. The
// order of the outputs does not matter here, as build_logger puts the file before the sink.
std::expected<void, LoggerError> init_logger(const cli_common::LoggerArguments& arguments, const Sink& sink) {
  LoggerConfigBuilder builder = QTRY(new_config_builder(arguments.log_level.value_or(log::Level::Info)));
  for (const cli_common::LogOutput output : collect_log_outputs(arguments)) {
    switch (output) {
      case cli_common::LogOutput::File:
        builder = QTRY(add_file_appender(std::move(builder)));
        break;
      case cli_common::LogOutput::Stdout:
        builder.sink = sink;
        break;
    }
  }
  return build_and_install(std::move(builder));
}

std::expected<LoggerConfigBuilder, LoggerError> new_config_builder(log::Level level) {
  const std::optional<std::string> program = program_name();
  if (!program)
    return io_failure(Error("Could not find executable", ErrorKind::NotFound));
  LoggerConfigBuilder builder;
  builder.level = level;
  builder.pattern = log_pattern(*program);
  return builder;
}

std::set<cli_common::LogOutput> collect_log_outputs(const cli_common::LoggerArguments& arguments) {
  // The set folds repeated outputs into one, so asking for the file twice still opens it once.
  std::set<cli_common::LogOutput> outputs(arguments.log_output.begin(), arguments.log_output.end());
  if (outputs.empty())
    outputs.insert(cli_common::LogOutput::File);
  return outputs;
}

std::expected<LoggerConfigBuilder, LoggerError> add_file_appender(LoggerConfigBuilder builder) {
  Result<std::filesystem::path> home = home::home_dir();
  if (!home)
    return io_failure(std::move(home).error());
  // The encoder is built from the builder's pattern here, so the pattern must be set before this
  // call, as new_config_builder does.
  PatternEncoder encoder(builder.pattern);
  const std::optional<std::string> program = program_name();
  if (!program)
    return io_failure(Error("Could not find the current executable.", ErrorKind::NotFound));
  // The prefix may name subfolders: "job/7" with the program "tool" gives logs/job/7-tool.txt, and
  // logs/job is created before the file is opened in it.
  const std::filesystem::path below_home = below_logs(log_file_name(log_prefix(), *program));

  if (Result<> made = platform::create_private_dirs_below(*home, below_home.parent_path()); !made)
    return io_failure(std::move(made).error());
  Result<platform::File> file = platform::open_append_file(*home / below_home);
  if (!file)
    return io_failure(std::move(file).error());
  builder.file_appender = std::make_shared<FileAppender>(std::move(*file), std::move(encoder));
  return builder;
}

std::expected<std::unique_ptr<log::Logger>, LoggerError> build_logger(LoggerConfigBuilder builder) {
  // Set-up never builds such a builder; a caller that does gets an error, not the end of the process.
  if (!builder.file_appender && !builder.sink)
    return std::unexpected(LoggerError::config({"No appenders for the logger has been set!"}));
  LogConfig config;
  config.root_level = builder.level;
  if (builder.file_appender) {
    Result<std::filesystem::path> home = home::home_dir();
    if (!home)
      return io_failure(std::move(home).error());
    if (Result<> made = platform::create_private_dirs_below(*home, kLogsDir); !made)
      return io_failure(std::move(made).error());
    config.appenders.emplace_back(kFileAppenderName, std::move(builder.file_appender));
    // The name has to stand in both lists. Without this entry the appender would get no records,
    // and a root name without an appender would make assemble fail.
    config.root_appenders.emplace_back(kFileAppenderName);
  }
  if (builder.sink) {
    config.appenders.emplace_back(kSinkAppenderName,
                                  std::make_shared<SinkAppender>(std::move(*builder.sink)));
    config.root_appenders.emplace_back(kSinkAppenderName);
  }
  auto logger = assemble(config);
  if (!logger)
    return std::unexpected(LoggerError::config(logger.error()));
  return std::move(*logger);
}

std::expected<void, LoggerError> build_and_install(LoggerConfigBuilder builder) {
  // Read before the builder is moved away. The same level goes to the logger's own filter and to
  // log::max_level.
  const log::Level level = builder.level;
  std::unique_ptr<log::Logger> logger = QTRY(build_logger(std::move(builder)));
  if (!log::set_logger(std::move(logger), level))
    return std::unexpected(LoggerError::log_level(Error("a logger has been installed already")));
  return {};
}

// A value that is not valid UTF-8 is ignored in favour of the default prefix.
std::string log_prefix() {
  const char* value = std::getenv("QUENDAL_LOG_PREFIX");
  if (value != nullptr && utf8::is_valid(value))
    return value;
  return default_log_prefix();
}

// Built on the first call and then kept, so repeated calls in one process agree on the file name.
// Initialising a local static is thread-safe.
const std::string& default_log_prefix() {
  static const std::string prefix = start_timestamp() + "-" + run_id();
  return prefix;
}

const std::string& run_id() {
  static const std::string id = uuid::new_v4_hex();
  return id;
}

// The stamp marks the first call, not the start of the process, so it is only as early as that
// call.
const std::string& start_timestamp() {
  static const std::string stamp = time_format::utc_compact_nanos(time_format::Clock::now());
  return stamp;
}

std::optional<std::string> program_name() {
  Result<std::filesystem::path> exe = platform::current_executable();
  if (!exe)
    return std::nullopt;
  return program_name_of(*exe);
}

std::optional<std::string> program_name_of(const std::filesystem::path& executable) {
  if (!executable.has_filename())
    return std::nullopt;
  return utf8::lossy_path(executable.stem());
}

std::string log_file_name(std::string_view prefix, std::string_view program) {
  std::filesystem::path name(program);
  // Replaces an extension if there is one and adds it otherwise, so the program "tool" with the
  // prefix "p" gives "p-tool.txt".
  name.replace_extension("txt");
  return fmt::format("{}-{}", prefix, name.native());
}

}  // namespace quendal::logger
