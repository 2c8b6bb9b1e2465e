#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <quendal/common/cli_bind.hpp>
#include <string>
#include <vector>

namespace quendal::cli_bind {
namespace {

using cli_model::Arg;
using cli_model::ArgGroup;
using cli_model::Command;

const cli_model::Environment kNoEnv = [](const std::string&) { return std::optional<std::string>(); };

Result<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return failf("not a number");
  return value;
}

// A record of each kind of field, and a flattened one; nothing of it is a real program's.
struct Target {
  std::optional<std::string> name{};
  std::optional<std::filesystem::path> dir{};
  friend bool operator==(const Target&, const Target&) = default;
};

struct Record {
  bool verbose = false;
  std::optional<std::optional<int>> level{};
  std::vector<std::string> words{};
  int count = 0;
  std::string label{};
  Target target{};
  friend bool operator==(const Record&, const Record&) = default;
};

Fields<Target> target_fields() {
  return Fields<Target>(ArgGroup("Target").multiple(false))
      .field(&Target::name, Arg::option("name", "name"))
      .field(&Target::dir, Arg::option("dir", "dir").value_name("PATH"));
}

Subcommand<Record> record_subcommand() {
  return {Command("run"),
          Fields<Record>(ArgGroup("Record"))
              // The types make the first a switch, the second take zero or one value, the third every word.
              .field(&Record::verbose, Arg::option("verbose", "verbose"))
              .field(&Record::level, Arg::option("level", "level"), parse_number)
              .field(&Record::words, Arg::positional("words"))
              .field(&Record::count, Arg::option("count", "count").default_value("3"), parse_number)
              .field(&Record::label, Arg::option("label", "label"))
              .flatten(&Record::target, target_fields())};
}

Command tool() {
  Command command("tool");
  command.subcommand(record_subcommand().declare());
  return command;
}

struct Parsed {
  std::optional<Record> record;  // when accepted
  std::string refusal;           // the usage error's message otherwise
};

Parsed parse_run(std::vector<std::string> args) {
  args.insert(args.begin(), "run");
  cli_model::ParseOutcome outcome = cli_model::parse(tool(), std::move(args), kNoEnv);
  if (auto* usage = std::get_if<cli_model::UsageError>(&outcome))
    return {std::nullopt, usage->text.substr(7, usage->text.find("\n\nUsage: ") - 7)};
  const auto& matches = std::get<cli_model::Matches>(outcome);
  Result<Record> record = record_subcommand().read(*matches.subcommand_matches());
  if (!record)
    return {std::nullopt, "read: " + record.error().message()};
  return {*record, {}};
}

TEST(CliBind, CommandLinesGiveTheRecord) {
  const struct {
    std::vector<std::string> args;
    Record record;
  } cases[] = {
      {{"--label", "x"}, {.count = 3, .label = "x"}},
      {{"--label=", "--verbose", "a", "b"}, {.verbose = true, .words = {"a", "b"}, .count = 3}},
      {{"--label", "x", "--level"}, {.level = std::optional<int>(), .count = 3, .label = "x"}},
      {{"--label", "x", "--level=7", "--count", "5"},
       {.level = std::optional<int>(7), .count = 5, .label = "x"}},
      {{"--label", "x", "--dir", "/d"}, {.count = 3, .label = "x", .target = {.dir = "/d"}}},
      {{"--name", "n", "--label", "x", "--", "--w"},
       {.words = {"--w"}, .count = 3, .label = "x", .target = {.name = "n"}}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse_run(c.args);
    ASSERT_TRUE(parsed.record.has_value()) << testing::PrintToString(c.args) << ": " << parsed.refusal;
    EXPECT_EQ(*parsed.record, c.record) << testing::PrintToString(c.args);
  }
}

TEST(CliBind, TheFieldTypesDecideWhatIsRefused) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // A plain field without a default is required.
      {{}, "the following required arguments were not provided:\n  --label <LABEL>"},
      {{"--label", "x", "--verbose=1"}, "unexpected value '1' for '--verbose' found; no more were expected"},
      {{"--label", "x", "--level=x"}, "invalid value 'x' for '--level [<LEVEL>]': not a number"},
      {{"--label", "x", "--count", "many"}, "invalid value 'many' for '--count <COUNT>': not a number"},
      // A path is never empty.
      {{"--label", "x", "--dir="}, "a value is required for '--dir <PATH>' but none was supplied"},
      // The flattened record's group: at most one of its members.
      {{"--label", "x", "--name", "n", "--dir", "d"},
       "the argument '--name <NAME>' cannot be used with '--dir <PATH>'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_run(c.args).refusal, c.message) << testing::PrintToString(c.args);
}

TEST(CliBind, ARecordWithoutFlattenedOnesGroupsItsOwnArguments) {
  struct Pair {
    bool a = false;
    bool b = false;
  };
  Command command("tool");
  command.subcommand(Subcommand<Pair>{Command("pick"), Fields<Pair>(ArgGroup("Pair").required())
                                                           .field(&Pair::a, Arg::flag("a", "a"))
                                                           .field(&Pair::b, Arg::flag("b", "b"))}
                         .declare());
  cli_model::ParseOutcome outcome = cli_model::parse(command, {"pick"}, kNoEnv);
  ASSERT_TRUE(std::holds_alternative<cli_model::UsageError>(outcome));
  EXPECT_TRUE(std::get<cli_model::UsageError>(outcome).text.starts_with(
      "error: the following required arguments were not provided:\n  <--a|--b>\n"));
}

TEST(CliBind, ReadingAnotherCommandsResultsFails) {
  cli_model::ParseOutcome outcome = cli_model::parse(tool(), {"run", "--label", "x"}, kNoEnv);
  const auto& matches = std::get<cli_model::Matches>(outcome);
  const Result<Target> target = target_fields().read(matches);
  ASSERT_FALSE(target.has_value());
  EXPECT_EQ(target.error().message(),
            "Mismatch between definition and access of `name`. Unknown argument id.");
}

}  // namespace
}  // namespace quendal::cli_bind
