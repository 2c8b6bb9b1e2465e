#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <quendal/common/build_settings.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/user.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/config/view.hpp>
#include <string>
#include <thread>
#include <vector>

namespace quendal::config {
namespace {

namespace fs = std::filesystem;
using testing::capture_stdout;
using testing::in_child;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

std::string joined_chain(const Error& error) {
  std::string text;
  for (const std::string& message : error.chain())
    text += (text.empty() ? "" : " / ") + message;
  return text;
}

url::Url parse_url(std::string_view text) {
  return url::Url::parse(text).value();
}

// Keeps every log record; installed once for the whole test program.
class RecordingLogger : public log::Logger {
 public:
  void log(const log::Record& record) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format("{} {} {}", log::level_name(record.level), record.target, record.message));
  }
  std::vector<std::string> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

RecordingLogger& recording_logger() {
  static RecordingLogger* const logger = [] {
    auto owned = std::make_unique<RecordingLogger>();
    RecordingLogger* raw = owned.get();
    EXPECT_TRUE(log::set_logger(std::move(owned), log::Level::Trace));
    return raw;
  }();
  return *logger;
}

// A fresh folder holding the family's home (QUENDAL_HOME) and a profile folder (HOME).
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() { fs::create_directory(profile()); }
  ~ConfigTest() override {
    // Some cases take the owner's rights away from the configuration folder; the removal needs them back.
    std::error_code ec;
    fs::permissions(config_dir(), fs::perms::owner_all, fs::perm_options::add, ec);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path profile() const { return root_ / "profile"; }
  fs::path config_dir() const { return home() / "config" / "quendal-toolchain-manager"; }
  fs::path config_file() const { return config_dir() / "config.json"; }

  testing::TempDir temp_;
  const fs::path& root_ = temp_.path();
  ScopedEnv quendal_home_{"QUENDAL_HOME", home().string()};
  ScopedEnv profile_home_{"HOME", profile().string()};
};

TEST_F(ConfigTest, ConfigFilePathCreatesTheConfigurationDirectory) {
  ASSERT_FALSE(fs::exists(config_dir()));
  EXPECT_EQ(config_file_path().value(), config_file());
  EXPECT_TRUE(fs::is_directory(config_dir()));
  // An existing directory is no error.
  EXPECT_EQ(config_file_path().value(), config_file());
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(ConfigTest, ConfigFilePathGivesTheErrorOfTheDirectoryUnchanged) {
  write_file(root_ / "file", "x");
  const ScopedEnv home_in_file("QUENDAL_HOME", (root_ / "file" / "home").string());
  const auto path = config_file_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(joined_chain(path.error()), "Not a directory (os error 20)");
}

TEST_F(ConfigTest, DefaultsLogHowTheyWereBuilt) {
  recording_logger().take();
  const Config config = default_config();
  EXPECT_EQ(config, (Config{profile() / "tvx", std::nullopt}));
  EXPECT_EQ(recording_logger().take(),
            (std::vector<std::string>{
                "DEBUG quendal_toolchain_manager::config Constructing the configuration from the defaults",
                "DEBUG quendal_toolchain_manager::config Current config: Config { install_dir: \"" +
                    profile().string() + "/tvx\", toolchain_index: None }"}));
}

TEST_F(ConfigTest, DefaultInstallDirFollowsTheProfileFolder) {
  const std::optional<fs::path> passwd_home = platform::passwd_home_dir();
  struct Case {
    std::optional<std::string> home;
    std::optional<fs::path> profile;
    std::optional<fs::path> install_dir;  // when not below the profile folder
  };
  const Case cases[] = {
      {"/srv/someone", "/srv/someone", std::nullopt},
      {"/srv/someone/", "/srv/someone/", std::nullopt},
      {"", passwd_home, std::nullopt},
      {std::nullopt, passwd_home, std::nullopt},
      // config.json could not hold it, so it is no default.
      {"/srv/j\xf6rg", "/srv/j\xf6rg", "/opt/tvx"},
  };
  for (const Case& c : cases) {
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(user_profile_dir(), c.profile) << c.home.value_or("(unset)");
    const fs::path expected = c.install_dir ? *c.install_dir : c.profile ? *c.profile / "tvx" : "/opt/tvx";
    EXPECT_EQ(default_install_dir(), expected) << c.home.value_or("(unset)");
    EXPECT_TRUE(config_file_text(Config{default_install_dir(), std::nullopt})) << c.home.value_or("(unset)");
  }
}

TEST(ConfigDefaults, DefaultIndexUrlIsParsedOnceForEveryThread) {
  std::vector<const Result<url::Url>*> seen(8);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (const Result<url::Url>*& slot : seen)
    threads.emplace_back([&slot] { slot = &default_index_url(); });
  for (std::thread& t : threads)
    t.join();
  for (const Result<url::Url>* url : seen)
    EXPECT_EQ(url, &default_index_url());
  ASSERT_TRUE(default_index_url());
  EXPECT_EQ(default_index_url()->text(), fmt::format("https://{}/.pc-tools/toolchain-v3/index-{}.json",
                                                     build::kDownloadHost, build::kIndexPlatform));
}

TEST(ConfigDefaults, DebugTextNamesTheFieldsInOrder) {
  struct Case {
    Config config;
    const char* text;
  };
  const Case cases[] = {
      {{"/opt/tvx", std::nullopt}, R"(Config { install_dir: "/opt/tvx", toolchain_index: None })"},
      {{"/a\\b \"c\"", parse_url("HTTPS://Example.COM:8443/i.json?x=1")},
       R"(Config { install_dir: "/a\\b \"c\"", toolchain_index: Some(Url { scheme: "https", )"
       R"(host: Some("example.com"), port: Some(8443), path: "/i.json", query: Some("x=1"), fragment: None }) })"},
      {{"/x", parse_url("https://user:secret@example.com")},
       R"(Config { install_dir: "/x", toolchain_index: Some(Url { scheme: "https", host: Some("example.com"), )"
       R"(port: None, path: "/", query: None, fragment: None }) })"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(debug_text(c.config), c.text);
}

TEST_F(ConfigTest, SaveWritesTheExactFormAndUnsetRemovesTheIndexKey) {
  Config config{"/data/tool chains", parse_url("https://mirror.example/index.json")};
  ASSERT_TRUE(save_config(config));
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"install_dir\": \"/data/tool chains\",\n"
            "  \"toolchain_index\": \"https://mirror.example/index.json\"\n}");

  config = apply_variables(std::move(config), {{ConfigVariable::ToolchainIndexUrl, std::nullopt}}).value();
  ASSERT_TRUE(save_config(config));
  EXPECT_EQ(read_file(config_file()), "{\n  \"install_dir\": \"/data/tool chains\"\n}");

  // Unsetting the install directory writes the default path explicitly.
  config = apply_variables(std::move(config), {{ConfigVariable::InstallDir, std::nullopt}}).value();
  ASSERT_TRUE(save_config(config));
  EXPECT_EQ(read_file(config_file()), "{\n  \"install_dir\": \"" + profile().string() + "/tvx\"\n}");
}

TEST_F(ConfigTest, RoundTripThroughTheFile) {
  const Config configs[] = {
      {"/data/tool chains", parse_url("https://mirror.example/index.json")},
      {"C:\\tvx \"quoted\"\ttab", std::nullopt},
      {"/ü/€", parse_url("file:///srv/index.json")},
  };
  for (const Config& config : configs) {
    ASSERT_TRUE(save_config(config));
    const auto loaded = load_config();
    ASSERT_TRUE(loaded) << joined_chain(loaded.error());
    EXPECT_EQ(*loaded, config) << debug_text(config);
  }
}

TEST_F(ConfigTest, LoadingFollowsTheReadingRules) {
  struct Case {
    std::string text;
    std::optional<Config> loaded;  // or else the error
    std::string error;
  };
  const Config tc{"D:\\tc", std::nullopt};
  const Case cases[] = {
      {R"({"install_dir":"D:\\tc"})", tc, ""},
      {" \t\r\n{\"install_dir\" : \"D:\\\\tc\"} \t\r\n", tc, ""},
      {R"({"install_dir":"D:\\tc","toolchain_index":null})", tc, ""},
      {R"({"other":[1,{"install_dir":2}],"install_dir":"D:\\tc","more":null})", tc, ""},
      {R"({"toolchain_index":"HTTPS://H.Example","install_dir":"/x"})",
       Config{"/x", parse_url("https://h.example/")}, ""},
      {R"(["D:\\tc",null])", tc, ""},
      {R"(["/x","file:///srv/i.json"])", Config{"/x", parse_url("file:///srv/i.json")}, ""},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf{\"install_dir\":\"/x\"}", std::nullopt, "expected value at line 1 column 1"},
      {"// settings\n{\"install_dir\":\"/x\"}", std::nullopt, "expected value at line 1 column 1"},
      {"{\"install_dir\":\"/x\"} x", std::nullopt, "trailing characters at line 1 column 22"},
      {"{\"install_dir\":\"/x\"}\n{}", std::nullopt, "trailing characters at line 2 column 1"},
      {R"({"install_dir":"/a","install_dir":"/b"})", std::nullopt,
       "duplicate field `install_dir` at line 1 column 33"},
      {R"({"toolchain_index":null})", std::nullopt, "missing field `install_dir` at line 1 column 24"},
      {R"({"install_dir":5})", std::nullopt,
       "invalid type: integer `5`, expected path string at line 1 column 17"},
      {R"({"install_dir":"/srv/tvx\u0000/../other"})", std::nullopt,
       R"(invalid value: string "/srv/tvx\0/../other", expected a path without NUL bytes at line 1 column 40)"},
      {R"({"install_dir":"/x","toolchain_index":"mirror.example/i.json"})", std::nullopt,
       R"(invalid value: string "mirror.example/i.json", expected relative URL without a base at line 1 column 61)"},
      {R"({"install_dir":"/x","toolchain_index":7})", std::nullopt,
       "invalid type: integer `7`, expected a string representing an URL at line 1 column 40"},
      {R"(["/x"])", std::nullopt,
       "invalid length 1, expected struct Config with 2 elements at line 1 column 6"},
      {R"(["/x",null,null])", std::nullopt, "trailing characters at line 1 column 12"},
      {R"([])", std::nullopt, "invalid length 0, expected struct Config with 2 elements at line 1 column 2"},
      {R"("/x")", std::nullopt, R"(invalid type: string "/x", expected struct Config at line 1 column 4)"},
      {"null", std::nullopt, "invalid type: null, expected struct Config at line 1 column 4"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(config_file_path());
    write_file(config_file(), c.text);
    const auto loaded = load_config();
    if (c.loaded) {
      ASSERT_TRUE(loaded) << c.text << ": " << joined_chain(loaded.error());
      EXPECT_EQ(debug_text(*loaded), debug_text(*c.loaded)) << c.text;
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(joined_chain(loaded.error()), c.error) << c.text;
    }
  }
}

TEST_F(ConfigTest, LoadingNeedsARegularFile) {
  struct Case {
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const std::string prefix = "Unable to open config file from default location / ";
  const Case cases[] = {
      {[](const fs::path&) {}, prefix + "No such file or directory (os error 2)"},
      {[](const fs::path& p) { fs::create_directory(p); }, prefix + "not a regular file"},
      {[](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, prefix + "not a regular file"},
      {[](const fs::path& p) { fs::create_symlink("nowhere", p); },
       prefix + "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(config_file_path());
    c.make(config_file());
    const auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(joined_chain(loaded.error()), c.error);
    std::error_code ec;
    fs::remove(config_file(), ec);
  }
  // A link to a regular file is followed.
  write_file(root_ / "elsewhere.json", R"({"install_dir":"/linked"})");
  fs::create_symlink(root_ / "elsewhere.json", config_file());
  EXPECT_EQ(load_config().value(), (Config{"/linked", std::nullopt}));
}

TEST_F(ConfigTest, LoadingCreatesTheConfigurationDirectory) {
  const auto loaded = load_config();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(fs::is_directory(config_dir()));
}

TEST(ConfigFileText, EscapesStringsAsJson) {
  struct Case {
    std::string install_dir;
    std::string line;
  };
  const Case cases[] = {
      {"C:\\tvx", R"("C:\\tvx")"},
      {"/a \"b\"", R"("/a \"b\"")"},
      {"/t\tn\nr\rb\bf\f", R"("/t\tn\nr\rb\bf\f")"},
      {std::string("/c\x01\x1f\x7f", 5), "\"/c\\u0001\\u001f\x7f\""},
      {"/ü/€", "\"/ü/€\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_file_text({c.install_dir, std::nullopt}).value(),
              "{\n  \"install_dir\": " + c.line + "\n}")
        << c.install_dir;
  }
}

TEST_F(ConfigTest, SaveRefusesAnInstallDirThatIsNotUtf8AndKeepsTheOldFile) {
  ASSERT_TRUE(save_config({"/old", std::nullopt}));
  const auto saved = save_config({std::string("/bad\xff"), std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(joined_chain(saved.error()), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(config_file()), "{\n  \"install_dir\": \"/old\"\n}");
}

TEST_F(ConfigTest, SaveWritesUrlsInTheirNormalisedForm) {
  struct Case {
    const char* typed;
    const char* saved;
  };
  const Case cases[] = {
      {"HTTPS://EXAMPLE.com", "https://example.com/"},
      {"Http://Mirror.Example:80/Index.JSON", "http://mirror.example/Index.JSON"},
      {"file:///srv/index.json", "file:///srv/index.json"},
  };
  for (const Case& c : cases) {
    const auto config = apply_variables({"/x", std::nullopt}, {{ConfigVariable::ToolchainIndexUrl, c.typed}});
    ASSERT_TRUE(config) << c.typed;
    ASSERT_TRUE(save_config(*config));
    EXPECT_EQ(read_file(config_file()),
              fmt::format("{{\n  \"install_dir\": \"/x\",\n  \"toolchain_index\": \"{}\"\n}}", c.saved));
  }
}

TEST_F(ConfigTest, SaveThatCannotCreateTheFileLeavesTheOldOneWhole) {
  ASSERT_TRUE(save_config({"/old", std::nullopt}));
  // The folder and the ones above it stay readable, only the configuration directory is read-only; root
  // ignores permission bits, so the save runs as nobody then.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(config_dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string outcome = in_child([] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("cannot drop root");
    const auto saved = save_config({"/new", std::nullopt});
    return saved ? std::string("saved") : joined_chain(saved.error());
  });
  EXPECT_EQ(outcome, "Unable to open config file for writing / Permission denied (os error 13)");
  EXPECT_EQ(read_file(config_file()), "{\n  \"install_dir\": \"/old\"\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), {}), 1);
}

TEST_F(ConfigTest, SaveThatFailsWhileWritingLeavesTheOldFileWhole) {
  ASSERT_TRUE(save_config({"/old", std::nullopt}));
  const std::string outcome = in_child([] {
    // Writes beyond 8 bytes fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto saved = save_config({"/a/much/longer/install/directory", std::nullopt});
    return saved ? std::string("saved") : joined_chain(saved.error());
  });
  EXPECT_TRUE(
      outcome.starts_with("Failed to write temporary file " + config_dir().string() + "/.config.json.tmp"))
      << outcome;
  EXPECT_TRUE(outcome.ends_with(" / File too large (os error 27)")) << outcome;
  EXPECT_EQ(read_file(config_file()), "{\n  \"install_dir\": \"/old\"\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), {}), 1);
}

TEST_F(ConfigTest, TildeExpandsOnlyAloneOrBeforeASlash) {
  const std::string p = profile().string();
  struct Case {
    const char* typed;
    std::string expanded;
  };
  const Case cases[] = {
      {"~", p},       {"~/tc", p + "/tc"}, {"~//tc", p + "//tc"}, {"~\\tc", "~\\tc"},
      {"~tc", "~tc"}, {"a~", "a~"},        {"/x/~", "/x/~"},      {"", ""},
      {"~~", "~~"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_tilde(c.typed).native(), c.expanded) << c.typed;
}

TEST_F(ConfigTest, TildeKeepsTheProfileFolderAsItIs) {
  const ScopedEnv home("HOME", "/srv/prof\xff/");
  EXPECT_EQ(expand_tilde("~/tc").native(), "/srv/prof\xff//tc");
  EXPECT_EQ(expand_tilde("~").native(), "/srv/prof\xff/");
}

TEST_F(ConfigTest, ApplyVariablesSetsAndUnsets) {
  const Config loaded{"/loaded", parse_url("https://loaded.example/i.json")};
  struct Case {
    VariableValues values;
    Config expected;
  };
  const Case cases[] = {
      {{}, loaded},
      {{{ConfigVariable::InstallDir, "/data/tc"}}, {"/data/tc", loaded.toolchain_index}},
      {{{ConfigVariable::InstallDir, "~/tc"}}, {profile() / "tc", loaded.toolchain_index}},
      {{{ConfigVariable::InstallDir, "rel/a=b"}}, {"rel/a=b", loaded.toolchain_index}},
      {{{ConfigVariable::InstallDir, std::nullopt}}, {profile() / "tvx", loaded.toolchain_index}},
      {{{ConfigVariable::ToolchainIndexUrl, "FILE:///srv/i.json"}},
       {"/loaded", parse_url("file:///srv/i.json")}},
      {{{ConfigVariable::ToolchainIndexUrl, std::nullopt}}, {"/loaded", std::nullopt}},
      {{{ConfigVariable::InstallDir, "/a"}, {ConfigVariable::ToolchainIndexUrl, std::nullopt}},
       {"/a", std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto applied = apply_variables(loaded, c.values);
    ASSERT_TRUE(applied) << joined_chain(applied.error());
    EXPECT_EQ(debug_text(*applied), debug_text(c.expected));
  }
}

TEST_F(ConfigTest, ApplyVariablesRefusesARelativeUrlAndNothingIsSaved) {
  const Config loaded{"/loaded", std::nullopt};
  ASSERT_TRUE(save_config(loaded));
  const std::string before = read_file(config_file());
  for (const char* text : {"a=b", "mirror.example/index.json", ""}) {
    const auto applied = apply_variables(
        loaded, {{ConfigVariable::InstallDir, "/changed"}, {ConfigVariable::ToolchainIndexUrl, text}});
    ASSERT_FALSE(applied) << text;
    EXPECT_EQ(joined_chain(applied.error()), "Failed to parse value as URL / relative URL without a base")
        << text;
  }
  EXPECT_EQ(read_file(config_file()), before);
}

TEST(ConfigOverrides, GivenValuesReplaceAndAbsentOnesKeep) {
  const Config loaded{"/loaded", parse_url("https://loaded.example/")};
  EXPECT_EQ(override_install_dir(loaded, std::nullopt), loaded);
  EXPECT_EQ(override_install_dir(loaded, fs::path("~/tc")), (Config{"~/tc", loaded.toolchain_index}));
  EXPECT_EQ(override_toolchain_index(loaded, std::nullopt), loaded);
  EXPECT_EQ(override_toolchain_index(loaded, parse_url("https://other.example/")),
            (Config{"/loaded", parse_url("https://other.example/")}));
}

TEST(ConfigViews, TextView) {
  struct Case {
    Config config;
    style::Colors colors;
    std::string text;
  };
  const Case cases[] = {
      {{"/home/u/tvx", std::nullopt}, style::Colors::Off, "Install directory: /home/u/tvx\n"},
      {{"/t", parse_url("https://h.example/i.json")},
       style::Colors::Off,
       "Install directory: /t\nToolchain index: https://h.example/i.json\n"},
      {{"/t", parse_url("https://h.example/i.json")},
       style::Colors::On,
       "\x1b[32mInstall directory\x1b[0m: /t\n\x1b[32mToolchain index\x1b[0m: https://h.example/i.json\n"},
      {{std::string("/bad\xff"), std::nullopt}, style::Colors::Off, "Install directory: /bad\xef\xbf\xbd\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(config_text(c.config, c.colors), c.text);

  std::string line;
  write_config_line(line, "Label", "  value  ", style::Colors::On);
  EXPECT_EQ(line, "\x1b[32mLabel\x1b[0m:   value  \n");
}

TEST(ConfigViews, JsonViewThroughTheOutputHandle) {
  struct Case {
    Config config;
    std::string line;
  };
  const Case cases[] = {
      {{"/home/u/tvx", std::nullopt}, R"({"type":"info","data":{"install_dir":"/home/u/tvx"}})"},
      {{"C:\\tvx", parse_url("HTTPS://H.example")},
       R"({"type":"info","data":{"install_dir":"C:\\tvx","toolchain_index":"https://h.example/"}})"},
      {{std::string("/bad\xff"), std::nullopt},
       "{\"type\":\"info\",\"data\":{\"install_dir\":\"/bad\xef\xbf\xbd\"}}"},
  };
  const output::Output output = output::new_json_output(output::Overhead::Keep);
  for (const Case& c : cases)
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(output::info(output, c.config)); }), c.line + "\n");
}

}  // namespace
}  // namespace quendal::config
