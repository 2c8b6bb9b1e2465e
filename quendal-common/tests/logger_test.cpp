#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quendal/common/logger.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <regex>
#include <thread>

namespace quendal {
namespace {

using cli_common::LoggerArguments;
using cli_common::LogOutput;
using log::Level;
using testing::in_child;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kProgram = "quendal-common-tests";
const std::string kLine = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[quendal-common-tests\] )";

std::chrono::system_clock::time_point fixed_time() {
  using namespace std::chrono;
  // 2024-02-08T07:05:03.120045678Z
  return system_clock::time_point(
      duration_cast<system_clock::duration>(sys_days{year{2024} / 2 / 8}.time_since_epoch() + hours(7) +
                                            minutes(5) + seconds(3) + nanoseconds(120'045'678)));
}

std::string encode(std::string_view pattern, Level level, std::string_view message) {
  std::string out;
  logger::PatternEncoder(pattern).encode(out, log::Record{level, "quendal_toolchain_manager::sdk", message},
                                         fixed_time());
  return out;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PatternEncoder, TheLogLine) {
  struct Case {
    std::string pattern;
    Level level;
    std::string expected;
  };
  const Case cases[] = {
      {logger::log_pattern("quendal-toolchain-manager"), Level::Info,
       "[2024-02-08T07:05:03.120Z] [quendal-toolchain-manager] INFO - message\n"},
      {logger::log_pattern("tool.beta"), Level::Error,
       "[2024-02-08T07:05:03.120Z] [tool.beta] ERROR - message\n"},
      // The program name is part of the pattern, so pattern syntax in it is read as such.
      {logger::log_pattern("x{l}y"), Level::Warn, "[2024-02-08T07:05:03.120Z] [xWARNy] WARN - message\n"},
      {logger::log_pattern("a{{b}}"), Level::Debug, "[2024-02-08T07:05:03.120Z] [a{b}] DEBUG - message\n"},
      {logger::log_pattern("a{"), Level::Trace, "[2024-02-08T07:05:03.120Z] [a{] TRACE - message\n"},
      {"{d(%Y%m%d %H%M%S %.1f %.6f %.9f %% %q)(utc)}", Level::Info,
       "20240208 070503 .1 .120045 .120045678 % %q"},
      {"{x}{l(a)}{m(b)}{d}{d(%Y)(mars)}{n", Level::Info, "{x}{l(a)}{m(b)}{d}{d(%Y)(mars)}{n"},
      {"{d((%Y))(utc)}|{m}|{n}", Level::Info, "(2024)|message|\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode(c.pattern, c.level, "message"), c.expected) << c.pattern;
}

TEST(PatternEncoder, EveryLevelName) {
  const std::pair<Level, std::string> levels[] = {{Level::Error, "ERROR"},
                                                  {Level::Warn, "WARN"},
                                                  {Level::Info, "INFO"},
                                                  {Level::Debug, "DEBUG"},
                                                  {Level::Trace, "TRACE"}};
  for (const auto& [level, name] : levels)
    EXPECT_EQ(encode("{l}", level, ""), name);
}

TEST(Logger, PasswordsOfUrlsAreMasked) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@host/x", "https://user:***@host/x"},
      {"fetching `https://u:p%40ss@host:8443?q=1` and http://a:b@c",
       "fetching `https://u:***@host:8443?q=1` and http://a:***@c"},
      {"https://user@host/x", "https://user@host/x"},
      {"https://user:@host/x", "https://user:@host/x"},
      {"https://host:8443/a:b@c", "https://host:8443/a:b@c"},
      {"https://a:b:c@d@host/", "https://a:***@host/"},
      {"file:///home/me/x:y@z", "file:///home/me/x:y@z"},
      {"no url: a:b@c", "no url: a:b@c"},
      {"://", "://"},
  };
  for (const auto& [message, masked] : cases)
    EXPECT_EQ(logger::mask_url_passwords(message), masked);
}

TEST(Logger, ProgramNameAndFileName) {
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {"/opt/bin/quendal-toolchain-manager", "quendal-toolchain-manager"},
      {"C/quendal-toolchain-manager.exe", "quendal-toolchain-manager"},
      {"/x/tool.beta.exe", "tool.beta"},
      {"/x/tool\xff.exe", "tool\xef\xbf\xbd"},
      {"/x/", std::nullopt},
  };
  for (const auto& [exe, name] : names)
    EXPECT_EQ(logger::program_name_of(exe), name) << exe;
  EXPECT_EQ(logger::program_name(), kProgram);

  const std::tuple<std::string, std::string, std::string> files[] = {
      {"p", "quendal-toolchain-manager", "p-quendal-toolchain-manager.txt"},
      {"p", "tool.beta", "p-tool.txt"},
      {"", "tool", "-tool.txt"},
      {"a/b", "tool", "a/b-tool.txt"},
  };
  for (const auto& [prefix, program, file] : files)
    EXPECT_EQ(logger::log_file_name(prefix, program), file);
}

TEST(Logger, Prefix) {
  const std::string fallback = logger::default_log_prefix();
  EXPECT_TRUE(std::regex_match(fallback, std::regex(R"(\d{8}-T\d{6}\.\d{9}UTC-[0-9a-f]{32})"))) << fallback;
  EXPECT_EQ(fallback, logger::start_timestamp() + "-" + logger::run_id());
  EXPECT_EQ(logger::default_log_prefix(), fallback);
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, fallback}, {"", ""}, {"mine", "mine"}, {"a/b", "a/b"}, {"bad\xff", fallback}};
  for (const auto& [value, prefix] : cases) {
    ScopedEnv env("QUENDAL_LOG_PREFIX", value);
    EXPECT_EQ(logger::log_prefix(), prefix);
  }
}

TEST(Logger, CollectOutputs) {
  using Outputs = std::set<LogOutput>;
  const std::pair<std::vector<LogOutput>, Outputs> cases[] = {
      {{}, {LogOutput::File}},
      {{LogOutput::Stdout}, {LogOutput::Stdout}},
      {{LogOutput::File, LogOutput::File}, {LogOutput::File}},
      {{LogOutput::File, LogOutput::Stdout, LogOutput::File}, {LogOutput::File, LogOutput::Stdout}},
  };
  for (const auto& [given, wanted] : cases)
    EXPECT_EQ(logger::collect_log_outputs(LoggerArguments{std::nullopt, given}), wanted);
}

TEST(Logger, ErrorTexts) {
  EXPECT_EQ(logger::LoggerError::config({"first", "second"}).error().chain(),
            (std::vector<std::string>{"Error occurred when configuring logger", "first\nsecond"}));
  const auto level = logger::LoggerError::log_level(Error("installed already"));
  EXPECT_EQ(level.kind(), logger::LoggerError::Kind::LogLevel);
  EXPECT_EQ(level.error().chain(),
            (std::vector<std::string>{"Error setting log level", "installed already"}));
  const auto io = logger::LoggerError::io(Error::from_errno(EACCES));
  EXPECT_EQ(io.kind(), logger::LoggerError::Kind::Io);
  EXPECT_EQ(
      format_error_report(logger::instantiation_error(io)),
      "Error: Error occured when instantiating logger\n\nCaused by:\n    Permission denied (os error 13)\n");
}

// A temporary QUENDAL_HOME and log prefix for building loggers without installing them.
class LogFiles : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return tmp_.path() / "home"; }
  std::filesystem::path logs() const { return home() / "logs"; }
  std::filesystem::path file(const std::string& prefix = "run") const {
    return logs() / (prefix + "-" + kProgram + ".txt");
  }

  // The logger of a run with the file appender and, when `sink` is given, the sink.
  std::unique_ptr<log::Logger> make(Level level, std::optional<logger::Sink> sink = std::nullopt) {
    auto builder = logger::new_config_builder(level);
    EXPECT_TRUE(builder.has_value());
    auto with_file = logger::add_file_appender(std::move(*builder));
    EXPECT_TRUE(with_file.has_value()) << with_file.error().error().message();
    with_file->sink = std::move(sink);
    auto built = logger::build_logger(std::move(*with_file));
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  TempDir tmp_;
  ScopedEnv home_{"QUENDAL_HOME", (tmp_.path() / "home").string()};
  ScopedEnv prefix_{"QUENDAL_LOG_PREFIX", "run"};
};

TEST_F(LogFiles, OneLineInTheFileOwnerOnly) {
  make(Level::Info)->log(log::Record{Level::Info, "quendal_toolchain_manager", "hello world"});
  EXPECT_TRUE(std::regex_match(read_file(file()), std::regex(kLine + "INFO - hello world\n")))
      << read_file(file());
  EXPECT_EQ(mode_of(logs()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(LogFiles, LevelsFilterEveryTarget) {
  const std::pair<Level, std::string> cases[] = {
      {Level::Off, ""},
      {Level::Error, "ERROR"},
      {Level::Warn, "ERROR WARN"},
      {Level::Info, "ERROR WARN INFO"},
      {Level::Trace, "ERROR WARN INFO DEBUG TRACE"},
  };
  for (const auto& [level, expected] : cases) {
    const std::string prefix = "level-" + std::string(log::level_name(level));
    ScopedEnv env("QUENDAL_LOG_PREFIX", prefix);
    const auto logger = make(level);
    for (const Level each : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
      logger->log(log::Record{each, "some_library::module", log::level_name(each)});
    ASSERT_TRUE(std::filesystem::exists(file(prefix)));
    std::string seen;
    std::istringstream lines(read_file(file(prefix)));
    for (std::string line; std::getline(lines, line);)
      seen += (seen.empty() ? "" : " ") + line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(LogFiles, PrefixPlacesTheFile) {
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"", "-quendal-common-tests.txt"},
      {"sub/dir/p", "sub/dir/p-quendal-common-tests.txt"},
      {"/abs", "abs-quendal-common-tests.txt"},
      // Neither "..", "." nor empty parts climb out of `logs`.
      {"../../up", "up-quendal-common-tests.txt"},
      {"a/../../b/./c//d", "a/b/c/d-quendal-common-tests.txt"},
      {"//x//", "x/-quendal-common-tests.txt"},
      {"../", "-quendal-common-tests.txt"},
      {"./.", ".-quendal-common-tests.txt"},
      {"..", "..-quendal-common-tests.txt"},
  };
  for (const auto& [prefix, relative] : cases) {
    ScopedEnv env("QUENDAL_LOG_PREFIX", prefix);
    make(Level::Info)->log(log::Record{Level::Info, "t", prefix});
    EXPECT_TRUE(std::filesystem::is_regular_file(logs() / relative)) << prefix;
    EXPECT_TRUE(read_file(logs() / relative).ends_with(" - " + prefix + "\n")) << prefix;
  }
  for (const std::filesystem::path dir : {"sub", "sub/dir", "a", "a/b", "a/b/c", "x"})
    EXPECT_EQ(mode_of(logs() / dir), 0700u) << dir;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.path())) {
    const std::filesystem::path inside = entry.path().lexically_relative(logs());
    if (entry.path() != home() && entry.path() != logs()) {
      EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << entry.path();
    }
  }
}

TEST_F(LogFiles, RunsWithOnePrefixAppend) {
  make(Level::Info)->log(log::Record{Level::Info, "t", "first run"});
  make(Level::Info)->log(log::Record{Level::Warn, "t", "second run"});
  EXPECT_TRUE(std::regex_match(read_file(file()),
                               std::regex(kLine + "INFO - first run\n" + kLine + "WARN - second run\n")));
}

TEST_F(LogFiles, MaskedInFileAndSinkFileFirst) {
  std::vector<std::string> sunk;
  const auto logger = make(Level::Info, [&](Level level, std::string_view message) {
    // The file has the record already when the sink sees it.
    sunk.push_back(fmt::format("{} {} {}", log::level_name(level), message, read_file(file()).size() > 0));
  });
  logger->log(log::Record{Level::Warn, "t", "GET https://user:secret@host/x failed"});
  EXPECT_EQ(sunk, (std::vector<std::string>{"WARN GET https://user:***@host/x failed true"}));
  EXPECT_TRUE(std::regex_match(read_file(file()),
                               std::regex(kLine + R"(WARN - GET https://user:\*\*\*@host/x failed\n)")));
}

TEST_F(LogFiles, BytesThatAreNotUtf8ReachEverySinkAsReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"Root directory /tmp/\xff"
       "dir not found",
       "Root directory /tmp/\uFFFD"
       "dir not found"},
      {"cut \xe2\x82 and \xc0\xaf end\xf0", "cut \uFFFD and \uFFFD\uFFFD end\uFFFD"},
      {"https://u:s\xff"
       "cret@host/\xfe",
       "https://u:***@host/\uFFFD"},
      {"valid \u00e4\u20ac\U0001F600", "valid \u00e4\u20ac\U0001F600"},
  };
  std::vector<std::string> sunk;
  const auto logger = make(Level::Info, [&](Level, std::string_view message) { sunk.emplace_back(message); });
  std::string lines;
  for (const auto& [message, shown] : cases) {
    logger->log(log::Record{Level::Info, "t", message});
    lines += shown + "\n";
  }
  std::vector<std::string> wanted;
  for (const auto& [message, shown] : cases)
    wanted.push_back(shown);
  EXPECT_EQ(sunk, wanted);
  // The file holds the same text as the stream.
  std::string file_messages;
  std::istringstream file_lines(read_file(file()));
  for (std::string line; std::getline(file_lines, line);)
    file_messages += line.substr(line.find(" - ") + 3) + "\n";
  EXPECT_EQ(file_messages, lines);
}

TEST_F(LogFiles, LinesFromManyThreadsStayWhole) {
  const auto logger = make(Level::Info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&logger, t] {
      const std::string message =
          fmt::format("thread {} {}", t, std::string(300, static_cast<char>('a' + t)));
      for (int i = 0; i < 200; ++i)
        logger->log(log::Record{Level::Info, "t", message});
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::istringstream lines(read_file(file()));
  int count = 0;
  const std::regex whole(kLine + R"(INFO - thread (\d) ([a-h])\2{299})");
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(count, 8 * 200);
}

TEST_F(LogFiles, HomeThatCannotBeCreated) {
  testing::write_file(tmp_.path() / "plain-file", "");
  ScopedEnv home("QUENDAL_HOME", (tmp_.path() / "plain-file" / "home").string());
  auto builder = logger::new_config_builder(Level::Info);
  ASSERT_TRUE(builder.has_value());
  const auto failed = logger::add_file_appender(std::move(*builder));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), logger::LoggerError::Kind::Io);
  EXPECT_EQ(
      logger::instantiation_error(failed.error()).chain(),
      (std::vector<std::string>{"Error occured when instantiating logger", "Not a directory (os error 20)"}));
}

TEST_F(LogFiles, InstalledDefaultsToInfoThroughTheFacade) {
  const std::string report = in_child([&]() -> std::string {
    if (auto set = logger::init_logger(LoggerArguments{}); !set)
      return set.error().error().message();
    if (log::max_level() != Level::Info)
      return "max level is not info";
    log::info("quendal_toolchain_manager", "shown {}", 1);
    log::debug("quendal_toolchain_manager", "hidden {}", 2);
    return "";
  });
  EXPECT_EQ(report, "");
  EXPECT_TRUE(std::regex_match(read_file(file()), std::regex(kLine + "INFO - shown 1\n")))
      << read_file(file());
}

TEST_F(LogFiles, InstalledOffCreatesAnEmptyFile) {
  const std::string report = in_child([&]() -> std::string {
    if (auto set = logger::init_logger(LoggerArguments{Level::Off, {LogOutput::File}}); !set)
      return set.error().error().message();
    log::error("t", "never");
    return "";
  });
  EXPECT_EQ(report, "");
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(read_file(file()), "");
}

TEST_F(LogFiles, StdoutOnlyNeedsNoHome) {
  testing::write_file(tmp_.path() / "plain-file", "");
  ScopedEnv home("QUENDAL_HOME", (tmp_.path() / "plain-file" / "home").string());
  const std::string report = in_child([&]() -> std::string {
    std::string sunk;
    auto sink = [&](Level level, std::string_view message) {
      sunk = fmt::format("{}:{}", log::level_name(level), message);
    };
    if (auto set = logger::init_logger(LoggerArguments{Level::Debug, {LogOutput::Stdout}}, sink); !set)
      return set.error().error().message();
    log::debug("t", "to the stream");
    return sunk == "DEBUG:to the stream" ? "" : "sink got: " + sunk;
  });
  EXPECT_EQ(report, "");
  EXPECT_FALSE(std::filesystem::exists(logs()));
}

TEST_F(LogFiles, SecondInstallIsRefused) {
  const std::string report = in_child([&]() -> std::string {
    if (auto first = logger::init_logger(LoggerArguments{}); !first)
      return first.error().error().message();
    const auto second = logger::init_logger(LoggerArguments{});
    if (second)
      return "second install succeeded";
    if (second.error().kind() != logger::LoggerError::Kind::LogLevel)
      return "wrong kind";
    return second.error().error().message();
  });
  EXPECT_EQ(report, "Error setting log level");
}

TEST(Logger, NoAppenderIsAConfigError) {
  const auto built = logger::build_logger(logger::LoggerConfigBuilder{});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind(), logger::LoggerError::Kind::Config);
  EXPECT_EQ(logger::instantiation_error(built.error()).chain(),
            (std::vector<std::string>{"Error occured when instantiating logger",
                                      "Error occurred when configuring logger",
                                      "No appenders for the logger has been set!"}));
}

}  // namespace
}  // namespace quendal
