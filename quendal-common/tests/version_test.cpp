/*
 * Pins the exact texts that a VersionInfo turns into and is read from: compact JSON, a JSON value
 * and the human-readable lines, along with the messages for refused input. The tests start from a
 * fixed record or a small literal one, pass it through the writer, reader or formatter, and
 * compare whole strings, so a change in field order, spacing or wording fails here. The last test
 * looks at the constants in build_info.hpp, whose values differ between builds, and so compares
 * only their form.
 */
#include <gtest/gtest.h>

#include <quendal/common/build_info.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/version.hpp>
#include <sstream>

namespace quendal::version {
namespace {

// The initializers are positional, so they must follow the declared order of the fields; two
// swapped texts would still compile.
VersionInfo own_record() {
  return VersionInfo{"quendal-toolchain-manager",
                     "0.14.1",
                     "0123456789abcdef0123456789abcdef01234567",
                     "2024-02-08",
                     "x86_64-unknown-linux-gnu",
                     "2024-02-08T07:05:03.120045Z",
                     "xol-external",
                     std::nullopt};
}

std::string compact(const VersionInfo& info) {
  std::ostringstream out;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. After
  // a failed write the caller still gets whatever reached the stream.
  EXPECT_TRUE(write_version_info(info, out).has_value());
  return out.str();
}

Result<VersionInfo> read(std::string_view text) {
  return json_reader::read_document(text, read_version_info);
}

// Folds both outcomes into one text so that a table can compare them: the error's message, or
// "read" when parsing succeeds.
std::string read_error(std::string_view text) {
  const auto result = read(text);
  return result ? "read" : result.error().message();
}

TEST(VersionInfo, CompactFormKeepsDeclaredOrderAndWritesAbsentFieldsAsNull) {
  EXPECT_EQ(compact(own_record()),
            "{\"name\":\"quendal-toolchain-manager\",\"version\":\"0.14.1\","
            "\"commit_hash\":\"0123456789abcdef0123456789abcdef01234567\",\"commit_date\":\"2024-02-08\","
            "\"host\":\"x86_64-unknown-linux-gnu\",\"build_timestamp\":\"2024-02-08T07:05:03.120045Z\","
            "\"classification\":\"xol-external\",\"dependencies\":null}");

  // Mixes the values whose spelling is easiest to get wrong: escapes, a control character, a
  // fraction, a large exponent and an object with its keys out of order.
  VersionInfo info{
      "a\"b\\c\n",
      "1",
      "h",
      "d",
      "x",
      "t",
      std::nullopt,
      std::vector<nlohmann::json>{1.5, 1e20, -3, "\x01", nlohmann::json::parse(R"({"b":[],"a":null})")}};
  // The float must come out as 1e20, not the 1e+20 that nlohmann's own dump() gives. The object
  // parsed as b, a is written as a, b because nlohmann::json keeps its keys sorted.
  EXPECT_EQ(compact(info),
            "{\"name\":\"a\\\"b\\\\c\\n\",\"version\":\"1\",\"commit_hash\":\"h\",\"commit_date\":\"d\","
            "\"host\":\"x\","
            "\"build_timestamp\":\"t\",\"classification\":null,"
            "\"dependencies\":[1.5,1e20,-3,\"\\u0001\",{\"a\":null,\"b\":[]}]}");

  // An engaged but empty list is written as [], which stays distinct from the null of an absent
  // one.
  info.dependencies.emplace();
  EXPECT_TRUE(compact(info).ends_with(",\"classification\":null,\"dependencies\":[]}"));
}

TEST(VersionInfo, CompactFormPassesOnTheSinksFailure) {
  std::ostringstream broken;
  // With badbit set beforehand, every insertion into the stream fails.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(write_version_info(own_record(), broken).has_value());
}

TEST(VersionInfo, CompactFormRefusesTextsThatAreNotUtf8) {
  VersionInfo in_a_text = own_record();
  in_a_text.host = "x\xff";
  VersionInfo in_a_dependency = own_record();
  // The lone lead byte sits inside a nested object, so the check has to reach into the
  // dependencies and not only the record's own texts.
  in_a_dependency.dependencies = std::vector<nlohmann::json>{nlohmann::json{{"k", "\xc3"}}};
  for (const VersionInfo& info : {in_a_text, in_a_dependency}) {
    std::ostringstream out;
    EXPECT_FALSE(write_version_info(info, out).has_value());
    // Refusal must leave the sink untouched: no partial JSON may come out before the bad text is
    // found.
    EXPECT_EQ(out.str(), "");
  }
}

TEST(VersionInfo, ValueFormHasTheEightKeysInByteOrder) {
  EXPECT_EQ(
      version_info_to_value(own_record()).dump(),
      "{\"build_timestamp\":\"2024-02-08T07:05:03.120045Z\",\"classification\":\"xol-external\","
      "\"commit_date\":\"2024-02-08\",\"commit_hash\":\"0123456789abcdef0123456789abcdef01234567\","
      "\"dependencies\":null,\"host\":\"x86_64-unknown-linux-gnu\",\"name\":\"quendal-toolchain-manager\","
      "\"version\":\"0.14.1\"}");
  VersionInfo info = own_record();
  info.classification.reset();
  info.dependencies.emplace();
  const nlohmann::json value = version_info_to_value(info);
  EXPECT_TRUE(value.at("classification").is_null());
  EXPECT_EQ(value.at("dependencies"), nlohmann::json::array());
}

TEST(VersionInfo, ReadsBackWhatItWrites) {
  VersionInfo info = own_record();
  info.dependencies = std::vector<nlohmann::json>{"x", 2, nlohmann::json::parse(R"({"k":[true,null]})")};
  EXPECT_EQ(read(compact(info)).value(), info);
  info.classification.reset();
  info.dependencies.reset();
  EXPECT_EQ(read(compact(info)).value(), info);
}

TEST(VersionInfo, ReadingRules) {
  const std::string fields =
      R"("name":"n","version":"v","commit_hash":"h","commit_date":"d","host":"x","build_timestamp":"t")";
  const VersionInfo plain{"n", "v", "h", "d", "x", "t", std::nullopt, std::nullopt};

  // Unknown keys are skipped whatever their value; null and absence both mean absent.
  EXPECT_EQ(read("{" + fields + R"(,"extra":{"deep":[1,{"x":null}]},"classification":null})").value(), plain);
  // A record may also be an array, with its values matched to the fields by declared position.
  EXPECT_EQ(read(R"(["n","v","h","d","x","t",null,null])").value(), plain);
  VersionInfo with_extras = plain;
  with_extras.classification = "c";
  with_extras.dependencies = std::vector<nlohmann::json>{};
  EXPECT_EQ(read(R"(["n","v","h","d","x","t","c",[]])").value(), with_extras);

  // Columns count from 1. In the first case the object closes at column 84, which is where the
  // missing host is noticed. In the third, "Host" is skipped as unknown because names are
  // case-sensitive, and the error falls at column 112, the closing quote of the second "host" key.
  // Where both name and host are missing, the one declared first is reported.
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"name":"n","version":"v","commit_hash":"h","commit_date":"d","build_timestamp":"t"})",
       "missing field `host` at line 1 column 84"},
      {R"({"version":"v","commit_hash":"h","commit_date":"d","build_timestamp":"t"})",
       "missing field `name` at line 1 column 73"},
      {"{" + fields + R"(,"Host":"y","host":"z"})", "duplicate field `host` at line 1 column 112"},
      {R"(["n","v","h","d","x","t",null])",
       "invalid length 7, expected struct VersionInfo with 8 elements at line 1 column 30"},
      {R"(["n","v","h","d","x","t",null,null,null])", "trailing characters at line 1 column 36"},
      {R"("n")", "invalid type: string \"n\", expected struct VersionInfo at line 1 column 3"},
      {"{" + fields + R"(,"classification":1})",
       "invalid type: integer `1`, expected a string at line 1 column 114"},
      {"{" + fields + R"(,"dependencies":{}})",
       "invalid type: map, expected a sequence at line 1 column 111"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_error(c.text), c.expected) << c.text;
}

TEST(VersionInfo, HumanTextHasSixLines) {
  EXPECT_EQ(format_version_text(own_record()).value(),
            "quendal-toolchain-manager 0.14.1 (0123456 2024-02-08)\n"
            "commit-hash: 0123456789abcdef0123456789abcdef01234567\n"
            "commit-date: 2024-02-08\n"
            "host: x86_64-unknown-linux-gnu\n"
            "build-timestamp: 2024-02-08T07:05:03.120045Z\n"
            "classification: xol-external\n");
  VersionInfo info = own_record();
  // Exactly seven bytes is the shortest hash that works: the short form in parentheses is then the
  // whole hash.
  info.commit_hash = "abcdefg";
  info.classification.reset();
  EXPECT_EQ(format_version_text(info).value(),
            "quendal-toolchain-manager 0.14.1 (abcdefg 2024-02-08)\n"
            "commit-hash: abcdefg\n"
            "commit-date: 2024-02-08\n"
            "host: x86_64-unknown-linux-gnu\n"
            "build-timestamp: 2024-02-08T07:05:03.120045Z\n"
            "classification: N/A\n");
}

TEST(VersionInfo, HumanTextFailsForAHashThatCannotBeShortened) {
  struct Case {
    std::string hash;
    std::string expected;
  };
  // The cut is at byte 7, counted in bytes and not characters. In "abcdef" it lies past the end;
  // in "abcdefé" it falls inside é, which fills bytes 6 and 7. The hash with a quote at byte 6
  // passes, since byte 7 starts a new character.
  const Case cases[] = {
      {"", "byte index 7 is out of bounds of ``"},
      {"abcdef", "byte index 7 is out of bounds of `abcdef`"},
      {"abcdef\xC3\xA9"
       "0123",
       "byte index 7 is not a char boundary; it is inside 'é' (bytes 6..8) of `abcdefé0123`"},
      {"abcde\xE2\x82\xAC", "byte index 7 is not a char boundary; it is inside '€' (bytes 5..8) of `abcde€`"},
      {"abcdef'"
       "x",
       "read"},
      {"abcdef\xC3\xA9", "byte index 7 is not a char boundary; it is inside 'é' (bytes 6..8) of `abcdefé`"},
  };
  for (const Case& c : cases) {
    VersionInfo info = own_record();
    info.commit_hash = c.hash;
    const auto text = format_version_text(info);
    EXPECT_EQ(text ? "read" : text.error().message(), c.expected) << c.hash;
  }
}

// `text` with every digit replaced by 9.
std::string shape(std::string_view text) {
  std::string out(text);
  // Iterates by reference to change the copy in place; separators and letters stay, so 2024-02-08
  // becomes 9999-99-99 and a misplaced character still shows up in the comparison.
  for (char& c : out)
    if (c >= '0' && c <= '9')
      c = '9';
  return out;
}

TEST(BuildInfo, ValuesHaveTheFormsOfTheVersionRecord) {
  const std::string_view hash = build::kCommitHash;
  EXPECT_TRUE(hash.size() == 40 || hash.size() == 64) << hash;
  // npos means that no character lies outside the set, so uppercase hex digits fail too.
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string_view::npos) << hash;
  EXPECT_EQ(shape(build::kCommitDate), "9999-99-99");
  EXPECT_EQ(shape(build::kBuildTimestamp), "9999-99-99T99:99:99.999999Z");
}

}  // namespace
}  // namespace quendal::version
