/*
 * Compares the JSON text of output messages with literal strings and checks that the dynamic value
 * form holds the same members. Sample messages are mostly built around download_task() and go
 * through compact() or pretty(), which expect success and hand back the text; tests of refused
 * input call the writers directly to read the error. A message's own members have a fixed order,
 * while free JSON objects come out sorted by key. Comparisons between the text and value forms
 * therefore go through json::parse, which ignores order and spacing. Invalid UTF-8 is refused in
 * free JSON values but replaced in the texts of tasks, progress reports, endings and log entries.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <quendal/common/output_message.hpp>
#include <set>

namespace quendal::output {
namespace {

using nlohmann::json;

constexpr const char* kId = "00112233445566778899aabbccddeeff";
// Has to match download_task() called without an argument, since the expected strings splice it in
// as the task member. A task with data needs its own literal, because this one ends in
// "data":null.
const std::string kTaskText =
    R"({"id":"00112233445566778899aabbccddeeff","description":"Download toolchain","name":"download_toolchain","data":null})";

Task download_task(std::optional<json> data = std::nullopt) {
  return Task{kId, "Download toolchain", "download_toolchain", std::move(data)};
}

std::string compact(const Message& message) {
  std::string out;
  // The check below is an EXPECT because a fatal ASSERT returns void and would not compile in a
  // function that returns the text.
  const Result<void> written = write_message_compact(message, out);
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  return out;
}

std::string pretty(const Message& message) {
  std::string out;
  const Result<void> written = write_message_pretty(message, out);
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  return out;
}

std::chrono::system_clock::time_point feb_8_2024_07_05_03_120() {
  using namespace std::chrono;
  // Counts from midnight UTC, so no local time zone enters the result. The 120 milliseconds end in
  // a zero, which the expected "03.120Z" has to keep.
  return system_clock::time_point(sys_days{year{2024} / 2 / 8}.time_since_epoch() + hours(7) + minutes(5) +
                                  seconds(3) + milliseconds(120));
}

TEST(OutputMessage, CompactBytesOfEveryKind) {
  // Inserted in the reverse of key order, so an expected "alpha" before "zeta" shows sorting and
  // not insertion order. nlohmann::json keeps its object keys in a sorted map.
  json zeta_then_alpha = json::object();
  zeta_then_alpha["zeta"] = 1;
  zeta_then_alpha["alpha"] = 2;
  struct Case {
    const char* what;
    Message message;
    std::string expected;
  };
  // Absent values follow two rules: a progress report leaves out a missing percentage or
  // description, while a task's data and an ending's message and error are written as null. An
  // empty description is present and stays as "". Flattened members follow the fixed ones without
  // a check for repeats, so {"description":"b"} next to the description "a" gives that key twice.
  // A flattened null adds nothing, leaving "progress":{}. The extra part of a task_end adds its
  // own "type" and "data" inside the outer data object.
  const Case cases[] = {
      {"task_begin without data", TaskBegin{download_task()},
       R"({"type":"task_begin","data":{"task":)" + kTaskText + "}}"},
      {"task_begin with data", TaskBegin{download_task(json{{"install_path", "/opt/tvx/a"}})},
       R"({"type":"task_begin","data":{"task":{"id":"00112233445566778899aabbccddeeff","description":"Download toolchain","name":"download_toolchain","data":{"install_path":"/opt/tvx/a"}}}})"},
      {"percentage only", TaskProgress{download_task(), Progress{42, std::nullopt, std::nullopt}},
       R"({"type":"task_progress","data":{"task":)" + kTaskText +
           R"(,"progress":{"progressPercentage":42}}})"},
      {"empty description", TaskProgress{download_task(), Progress{42, "", std::nullopt}},
       R"({"type":"task_progress","data":{"task":)" + kTaskText +
           R"(,"progress":{"progressPercentage":42,"description":""}}})"},
      {"flattened object in key order",
       TaskProgress{download_task(), Progress{7, "Downloading", zeta_then_alpha}},
       R"({"type":"task_progress","data":{"task":)" + kTaskText +
           R"(,"progress":{"progressPercentage":7,"description":"Downloading","alpha":2,"zeta":1}}})"},
      {"flattened null and nothing else",
       TaskProgress{download_task(), Progress{std::nullopt, std::nullopt, json()}},
       R"({"type":"task_progress","data":{"task":)" + kTaskText + R"(,"progress":{}}})"},
      {"flattened key repeating a fixed one",
       TaskProgress{download_task(), Progress{1, "a", json{{"description", "b"}}}},
       R"({"type":"task_progress","data":{"task":)" + kTaskText +
           R"(,"progress":{"progressPercentage":1,"description":"a","description":"b"}}})"},
      {"task_end with null message",
       TaskEnd{download_task(), std::nullopt, TaskResult::Success, std::nullopt, std::nullopt},
       R"({"type":"task_end","data":{"task":)" + kTaskText +
           R"(,"message":null,"result":"success","error":null}})"},
      {"task_end with everything",
       TaskEnd{download_task(), "Done", TaskResult::Fail, ErrorRecord{7, "bad"}, TaskEndExtra{"t", json{1}}},
       R"({"type":"task_end","data":{"task":)" + kTaskText +
           R"(,"message":"Done","result":"fail","error":{"code":7,"description":"bad"},"type":"t","data":[1]}})"},
      {"info object sorted", Info{zeta_then_alpha}, R"({"type":"info","data":{"alpha":2,"zeta":1}})"},
      {"info text", Info{json("licence line")}, R"({"type":"info","data":"licence line"})"},
      {"log", make_log_entry(log::Level::Warn, "careful", feb_8_2024_07_05_03_120()),
       R"({"type":"log","data":{"level":"WARN","message":"careful","timestamp":"2024-02-08T07:05:03.120Z"}})"},
      {"batch_begin", BatchBegin{Batch{"b1", std::nullopt}},
       R"({"type":"batch_begin","data":{"batch":{"id":"b1","data":null}}})"},
      {"batch_end", BatchEnd{Batch{"b1", json{{"k", true}}}, "m", TaskResult::Success, std::nullopt},
       R"({"type":"batch_end","data":{"batch":{"id":"b1","data":{"k":true}},"message":"m","result":"success","error":null}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compact(c.message), c.expected) << c.what;
}

TEST(OutputMessage, PrettyFormIndentsByTwoAndKeepsEmptyContainersShort) {
  // The keys go in as zeta, alpha, list and are expected as alpha, list, zeta, so the pretty form
  // sorts free objects just as the compact one does. The two empty containers stay on one line as
  // {} and [].
  json data = json::object();
  data["zeta"] = json::array();
  data["alpha"] = json::object();
  data["list"] = json{1, "two"};
  EXPECT_EQ(pretty(Info{data}),
            "{\n"
            "  \"type\": \"info\",\n"
            "  \"data\": {\n"
            "    \"alpha\": {},\n"
            "    \"list\": [\n"
            "      1,\n"
            "      \"two\"\n"
            "    ],\n"
            "    \"zeta\": []\n"
            "  }\n"
            "}");
  // The short form holds for a message's own objects too: a progress report with no members set is
  // {} and not a brace pair split over two lines. The text ends at the last brace, without a
  // newline.
  EXPECT_EQ(pretty(TaskProgress{download_task(), Progress{}}),
            "{\n"
            "  \"type\": \"task_progress\",\n"
            "  \"data\": {\n"
            "    \"task\": {\n"
            "      \"id\": \"00112233445566778899aabbccddeeff\",\n"
            "      \"description\": \"Download toolchain\",\n"
            "      \"name\": \"download_toolchain\",\n"
            "      \"data\": null\n"
            "    },\n"
            "    \"progress\": {}\n"
            "  }\n"
            "}");
}

TEST(OutputMessage, FlatteningAnythingButAnObjectFails) {
  // Null is not in this list because it is accepted as nothing to add. The values -3 and 3u are
  // stored as different number types, signed and unsigned, but must give the same wording, and an
  // array is reported as a sequence.
  const std::pair<json, std::string> cases[] = {
      {json(true), "can only flatten structs and maps (got a boolean)"},
      {json(-3), "can only flatten structs and maps (got an integer)"},
      {json(3u), "can only flatten structs and maps (got an integer)"},
      {json(1.5), "can only flatten structs and maps (got a float)"},
      {json("x"), "can only flatten structs and maps (got a string)"},
      {json::array({1}), "can only flatten structs and maps (got a sequence)"},
  };
  for (const auto& [value, expected] : cases) {
    const Message message = TaskProgress{download_task(), Progress{1, std::nullopt, value}};
    // Shared by both writers, and its content after a failure is not looked at; just the error
    // counts here.
    std::string out;
    const Result<void> compact_result = write_message_compact(message, out);
    ASSERT_FALSE(compact_result) << value.dump();
    EXPECT_EQ(compact_result.error().message(), expected);
    const Result<void> pretty_result = write_message_pretty(message, out);
    ASSERT_FALSE(pretty_result);
    EXPECT_EQ(pretty_result.error().message(), expected);
    // Building the value has to refuse the same input with the same text, so that a caller gets
    // one error whichever form it asks for.
    const Result<json> as_value = message_to_value(message);
    ASSERT_FALSE(as_value);
    EXPECT_EQ(as_value.error().message(), expected);
  }
}

TEST(OutputMessage, DynamicValueHasTheSameMembersWithKeysSorted) {
  const Message message = TaskEnd{download_task(json{{"install_path", "/p"}}), "Done", TaskResult::Success,
                                  std::nullopt, std::nullopt};
  const Result<json> value = message_to_value(message);
  ASSERT_TRUE(value);
  // Sorting reaches all levels here: "data" precedes "type", and inside the task "data" precedes
  // "description". The text writers put "type" first, which is why the next check compares parsed
  // values and not strings.
  EXPECT_EQ(
      value->dump(),
      R"({"data":{"error":null,"message":"Done","result":"success","task":{"data":{"install_path":"/p"},)"
      R"("description":"Download toolchain","id":"00112233445566778899aabbccddeeff",)"
      R"("name":"download_toolchain"}},"type":"task_end"})");
  EXPECT_EQ(*value, json::parse(compact(message)));
}

TEST(OutputMessage, TextAndValueFormsHoldTheSameMembersForEveryKind) {
  const json data{{"install_path", "/p"}, {"n", 1}};
  // None of these rows flattens a key that repeats a fixed one. A parsed object keeps one member
  // per key, so such a row could not show that the text holds the key twice.
  const Message messages[] = {
      TaskBegin{download_task(data)},
      TaskProgress{download_task(), Progress{7, "Downloading", data}},
      TaskProgress{download_task(), Progress{}},
      TaskEnd{download_task(data), "Done", TaskResult::Fail, ErrorRecord{7, "bad"}, TaskEndExtra{"t", data}},
      TaskEnd{download_task(), std::nullopt, TaskResult::Success, std::nullopt, std::nullopt},
      Info{data},
      make_log_entry(log::Level::Info, "m", feb_8_2024_07_05_03_120()),
      BatchBegin{Batch{"b1", data}},
      BatchEnd{Batch{"b1", std::nullopt}, "m", TaskResult::Fail, ErrorRecord{3, "broken"}},
      BatchEnd{Batch{"b1", data}, std::nullopt, TaskResult::Success, std::nullopt},
  };
  for (const Message& message : messages) {
    const Result<json> value = message_to_value(message);
    ASSERT_TRUE(value);
    // Parsing back also proves that the written text is well-formed JSON, as json::parse throws on
    // a syntax error.
    EXPECT_EQ(json::parse(compact(message)), *value) << compact(message);
    EXPECT_EQ(json::parse(pretty(message)), *value) << compact(message);
  }
}

TEST(OutputMessage, FloatsInTheShortestForm) {
  // The writer has its own number format: nlohmann's dump would give 1e+20 and 1e-05 where 1e20
  // and 0.00001 are expected. A whole number such as 100.0 keeps its ".0", so it still reads as a
  // float, and negative zero keeps its sign.
  EXPECT_EQ(compact(Info{json{1e20, 1.5e-7, 0.00001, 100.0, -0.0}}),
            R"({"type":"info","data":[1e20,1.5e-7,0.00001,100.0,-0.0]})");
}

TEST(OutputMessage, StringsAreEscapedLikeTheLibraryAndMustBeUtf8) {
  EXPECT_EQ(compact(Info{json("quote \" backslash \\ tab \t ctrl \x01 é")}),
            R"({"type":"info","data":"quote \" backslash \\ tab \t ctrl \u0001 é"})");

  std::string out;
  // A json string accepts raw bytes when it is built, so the check happens on writing. The index
  // counts bytes from zero within the string: "a" is 0 and the bad byte is 1.
  const Result<void> bad_text = write_message_compact(Info{json("a\xff")}, out);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message(), "invalid UTF-8 byte at index 1: 0xFF");

  // Object keys are checked like values, with the index counted inside the key and not in the
  // whole text.
  const Result<void> bad_key = write_json_text(json{{"\xfe", 1}}, JsonStyle::Compact, out);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().message(), "invalid UTF-8 byte at index 0: 0xFE");
}

TEST(OutputMessage, RecordTextsThatAreNoUtf8ShowTheReplacementCharacter) {
  // The UTF-8 bytes of U+FFFD.
  const std::string replacement = "\xef\xbf\xbd";
  // A task's texts carry paths, such as an install folder whose name is other bytes.
  const Task task{kId, "Unpack \xfftoolchain", "unpack_toolchain", std::nullopt};
  const std::string shown_task = R"({"id":"00112233445566778899aabbccddeeff","description":"Unpack )" +
                                 replacement + R"(toolchain","name":"unpack_toolchain","data":null})";
  struct Case {
    Message message;
    std::string expected;
  };
  // One replacement stands for each broken sequence, not for each byte. In "\xff\xc3" the first
  // byte can never occur and the second starts a character that does not follow, which makes two.
  // The bytes "\xe2\x82" are the start of one three-byte character and make one. A lone
  // continuation byte "\x80" makes one as well.
  const Case cases[] = {
      {TaskProgress{task, Progress{0, "Unpack to /tmp/a\xff\xc3", std::nullopt}},
       R"({"type":"task_progress","data":{"task":)" + shown_task +
           R"(,"progress":{"progressPercentage":0,"description":"Unpack to /tmp/a)" + replacement +
           replacement + R"("}}})"},
      {TaskEnd{task, "Toolchain unpacked to /tmp/\xe2\x82", TaskResult::Success, std::nullopt, std::nullopt},
       R"({"type":"task_end","data":{"task":)" + shown_task + R"(,"message":"Toolchain unpacked to /tmp/)" +
           replacement + R"(","result":"success","error":null}})"},
      {LogEntry{"WARN", "\x80", "2024-02-08T07:05:03.120Z"},
       R"({"type":"log","data":{"level":"WARN","message":")" + replacement +
           R"(","timestamp":"2024-02-08T07:05:03.120Z"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.message), c.expected);
    // The value form (of skip-overhead mode) holds the same texts.
    std::string from_value;
    // write_json_text refuses invalid UTF-8, so its success shows that message_to_value has
    // already replaced the bad bytes.
    ASSERT_TRUE(write_json_text(message_to_value(c.message).value(), JsonStyle::Compact, from_value));
    EXPECT_EQ(json::parse(from_value), json::parse(c.expected));
  }
}

TEST(OutputMessage, DynamicObjectsComeOutInByteOrderOfTheirKeys) {
  json value = json::object();
  // Byte values decide, not the alphabet: "B" is 0x42, "_" is 0x5F and "a" is 0x61, so capitals
  // come first. A key that is the beginning of another precedes it, as "a" does "ab".
  for (const char* key : {"b", "ab", "a", "B", "_"})
    value[key] = 0;
  std::string out;
  ASSERT_TRUE(write_json_text(value, JsonStyle::Compact, out));
  EXPECT_EQ(out, R"({"B":0,"_":0,"a":0,"ab":0,"b":0})");
}

TEST(OutputMessage, TasksGetFreshIdentifiersAndKeepTheirTexts) {
  // A repeated identifier would be dropped by the set, so a final size of 20 means that all twenty
  // differ.
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const Task task = make_task("install_toolchain", "Install toolchain", json{{"install_path", "/x"}});
    EXPECT_EQ(task.id.size(), 32u);
    EXPECT_EQ(task.id.find_first_not_of("0123456789abcdef"), std::string::npos) << task.id;
    EXPECT_EQ(task.name, "install_toolchain");
    EXPECT_EQ(task.description, "Install toolchain");
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(task.data, (json{{"install_path", "/x"}}));
    ids.insert(task.id);
  }
  EXPECT_EQ(ids.size(), 20u);
  // No data stays an empty optional and does not turn into a JSON null held by the task.
  EXPECT_FALSE(make_task("n", "d", std::nullopt).data.has_value());
}

TEST(OutputMessage, LogEntriesCarryTheLevelInCapitals) {
  const std::pair<log::Level, const char*> cases[] = {{log::Level::Error, "ERROR"},
                                                      {log::Level::Warn, "WARN"},
                                                      {log::Level::Info, "INFO"},
                                                      {log::Level::Debug, "DEBUG"},
                                                      {log::Level::Trace, "TRACE"}};
  for (const auto& [level, name] : cases) {
    // The time is passed in and not read from the clock, which lets the timestamp be compared as a
    // fixed string.
    const LogEntry entry = make_log_entry(level, "m", feb_8_2024_07_05_03_120());
    EXPECT_EQ(entry.level, name);
    EXPECT_EQ(entry.message, "m");
    EXPECT_EQ(entry.timestamp, "2024-02-08T07:05:03.120Z");
  }
}

}  // namespace
}  // namespace quendal::output
