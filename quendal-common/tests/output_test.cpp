/*
 * Checks what the output layer writes to standard output in text, compact JSON and pretty JSON
 * mode, and which error it reports when it cannot write. Sample results go to `info` along with an
 * `Output`, and the free functions beside each result type supply its text or JSON form. Plain
 * cases compare captured standard output byte for byte. Cases that depend on per-process state, or
 * that break standard output, run in a child process: a first function prepares the child, a
 * second does the write, and the test then compares exit status and error text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/process_signals.hpp>
#include <quendal/testing/child_process.hpp>
#include <sstream>
#include <thread>
#include <vector>

namespace quendal::output {
namespace {

using nlohmann::json;
using testing::capture_stdout;
using testing::run_in_child;

// A result with a text and a JSON form, as the commands hand to `info`.
struct Listing {
  std::string text;
  // A `Result`, because a listing can have a text form and yet no JSON value, as when a path is
  // not valid Unicode.
  Result<json> value;
};

std::string text_form(const Listing& listing) {
  return listing.text;
}

Result<json> json_form(const Listing& listing) {
  return listing.value;
}

// A result whose JSON form is also written without its value, as large results are; `checked` is what
// its conversion gives.
struct WrittenListing {
  // Holds the value that both JSON paths share, so the two must give the same bytes.
  Listing listing;
  Result<void> checked;
};

// Text mode reads only the listing, so a failed `checked` does not affect this form.
std::string text_form(const WrittenListing& result) {
  return result.listing.text;
}

Result<json> json_form(const WrittenListing& result) {
  // The check comes before the value, so this path refuses the same results as `check_json_form`
  // does.
  if (!result.checked)
    return fail(result.checked.error());
  return result.listing.value;
}

Result<void> check_json_form(const WrittenListing& result) {
  return result.checked;
}

// Dereferences the value without testing it, so the listing must hold one. A case that wants a
// refusal puts the failure in `checked` and still supplies a value, such as `json("x")`.
Result<void> write_json_form(json_text::Writer& writer, const WrittenListing& result) {
  return writer.value(*result.listing.value);
}

json zeta_then_alpha() {
  // The keys go in against alphabetical order on purpose. nlohmann's `json` keeps object keys
  // sorted, so expected texts have `alpha` before `zeta` whichever was inserted first.
  json value = json::object();
  value["zeta"] = 1;
  value["alpha"] = 2;
  return value;
}

TEST(Output, NewOutputPicksThePrinter) {
  struct Case {
    cli_common::OutputArguments arguments;
    bool json;
    bool pretty;
    bool skip;
  };
  // The arguments are JSON, pretty JSON and skip-overhead, in that order. Pretty alone is enough
  // to select JSON: {false, true, false} gives a pretty JSON printer. Skip-overhead alone is not:
  // {false, false, true} stays with the human-readable printer.
  const Case cases[] = {
      {{false, false, false}, false, false, false}, {{false, false, true}, false, false, false},
      {{true, false, false}, true, false, false},   {{true, false, true}, true, false, true},
      {{false, true, false}, true, true, false},    {{true, true, true}, true, true, true},
  };
  for (const Case& c : cases) {
    const Output output = new_output(c.arguments);
    const Json* printer = output.json();
    // Exactly one of the two accessors gives a printer, so callers can tell the mode by testing
    // for null.
    ASSERT_EQ(printer != nullptr, c.json);
    ASSERT_EQ(output.human_readable() != nullptr, !c.json);
    if (printer != nullptr) {
      EXPECT_EQ(printer->json_pretty, c.pretty);
      EXPECT_EQ(printer->skip_overhead, c.skip);
    }
  }
}

TEST(Output, CopiesShareOnePrinterAndTheJsonPrintersHaveOwnWriters) {
  const Output first = new_json_output(Overhead::Keep);
  const Output copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
  // Copying an `Output` copies a handle to the same inner object, while each of the two
  // `new_json_output` calls here sets up a writer of its own.
  EXPECT_EQ(first.inner.get(), copy.inner.get());
  EXPECT_NE(first.json()->writer, new_json_output(Overhead::Keep).json()->writer);
}

TEST(Output, InfoInEachMode) {
  // Text and JSON differ in content order, so a case that took the wrong form would show at once.
  const Listing listing{"alpha 2\nzeta 1", zeta_then_alpha()};
  struct Case {
    cli_common::OutputArguments arguments;
    std::string expected;
  };
  const Case cases[] = {
      {{false, false, false}, "alpha 2\nzeta 1\n"},
      {{false, false, true}, "alpha 2\nzeta 1\n"},
      {{true, false, false}, "{\"type\":\"info\",\"data\":{\"alpha\":2,\"zeta\":1}}\n"},
      {{true, false, true}, "{\"alpha\":2,\"zeta\":1}\n"},
      {{false, true, false},
       "{\n  \"type\": \"info\",\n  \"data\": {\n    \"alpha\": 2,\n    \"zeta\": 1\n  }\n}\n"},
      {{false, true, true}, "{\n  \"alpha\": 2,\n  \"zeta\": 1\n}\n"},
  };
  // The empty second initializer is a success, so this result passes its check and is written.
  const WrittenListing written{listing, {}};
  // Both kinds of result are held to one expected text. The path that writes straight to the
  // writer must therefore match the path that goes through a JSON value, down to indentation and
  // the final line feed.
  for (const Case& c : cases) {
    const Output output = new_output(c.arguments);
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(info(output, listing)); }), c.expected)
        << c.arguments.json_output << c.arguments.json_pretty_output << c.arguments.skip_overhead;
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(info(output, written)); }), c.expected)
        << "written: " << c.arguments.json_output << c.arguments.json_pretty_output
        << c.arguments.skip_overhead;
  }
}

TEST(Output, TextResults) {
  const Output text = new_output({});
  EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(info(text, std::string("licence line"))); }), "licence line\n");
  // Text mode appends one line feed whatever the text holds: an empty text becomes "\n", and a
  // text that already ends in a line feed gets a second one.
  EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(info(text, std::string())); }), "\n");
  EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(info(text, std::string("ends with its own\n"))); }),
            "ends with its own\n\n");
  EXPECT_EQ(capture_stdout(
                [&] { EXPECT_TRUE(info(new_json_output(Overhead::Keep), std::string("licence line"))); }),
            "{\"type\":\"info\",\"data\":\"licence line\"}\n");
  // Without the envelope the data is still JSON, so the string keeps its quotes.
  EXPECT_EQ(capture_stdout(
                [&] { EXPECT_TRUE(info(new_json_output(Overhead::Skip), std::string("licence line"))); }),
            "\"licence line\"\n");
}

TEST(Output, SkipOverheadWritesOnlyTheDataOfInfoMessages) {
  const Output output = new_json_output(Overhead::Skip);
  const Task task{"00112233445566778899aabbccddeeff", "Download toolchain", "download_toolchain",
                  std::nullopt};
  // With skip-overhead, messages other than info are left out, yet the call still succeeds.
  // Callers need not look at the mode before sending them.
  const Message dropped[] = {
      TaskBegin{task},
      TaskProgress{task, Progress{5, "x", std::nullopt}},
      TaskEnd{task, "Done", TaskResult::Success, std::nullopt, std::nullopt},
      LogEntry{"INFO", "m", "2024-02-08T07:05:03.120Z"},
      BatchBegin{Batch{"b", std::nullopt}},
  };
  const std::string written = capture_stdout([&] {
    for (const Message& message : dropped)
      EXPECT_TRUE(write_json_message(*output.json(), message));
  });
  EXPECT_EQ(written, "");
  // Null data is still data: an info message holding null prints "null", unlike the dropped
  // messages, which print nothing at all.
  EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(write_json_message(*output.json(), Info{json(nullptr)})); }),
            "null\n");
}

TEST(Output, WriteJsonValueIsOneDocumentAndALineFeed) {
  // One writer serves both documents below, first compact and then pretty, so nothing of the first
  // may carry over into the second.
  JsonWriter writer;
  EXPECT_EQ(
      capture_stdout([&] { EXPECT_TRUE(write_json_value(writer, JsonStyle::Compact, zeta_then_alpha())); }),
      "{\"alpha\":2,\"zeta\":1}\n");
  // An empty array stays on one line even in pretty style.
  EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(write_json_value(writer, JsonStyle::Pretty, json::array())); }),
            "[]\n");
  EXPECT_EQ(capture_stdout([] { EXPECT_TRUE(print_line("plain")); }), "plain\n");
}

TEST(Output, MessagesFromSeveralThreadsNeverInterleave) {
  const Output output = new_json_output(Overhead::Keep);
  constexpr int kThreads = 4;
  constexpr int kMessages = 300;
  // Makes every message over 5000 bytes long, so that output mixed between threads would be likely
  // to show.
  const std::string long_text(5000, 'x');
  const std::string written = capture_stdout([&] {
    // Declared inside the captured function on purpose: `jthread` joins when destroyed, so all
    // messages are written before the capture ends.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop changes it while the threads are already
      // running. The rest is shared by reference and outlives them.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kMessages; ++i)
          EXPECT_TRUE(write_json_message(*output.json(),
                                         LogEntry{"INFO", fmt::format("{} {} {}", t, i, long_text), "ts"}));
      });
    }
  });
  std::istringstream lines(written);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // The last argument turns exceptions off, so a broken line comes back as a discarded value and
    // the assertion below can show its first 80 characters.
    const json parsed = json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line.substr(0, 80);
    EXPECT_EQ(parsed["type"], "log");
    ++count;
  }
  // Parsing shows that no line is torn, and the count shows that none is lost or joined: 4 threads
  // times 300 messages is 1200 lines.
  EXPECT_EQ(count, kThreads * kMessages);
}

TEST(Output, WarningLine) {
  EXPECT_EQ(format_warning("Ignoring --install-dir", style::Colors::Off),
            "Warning: Ignoring --install-dir\n");
  // The reset comes before the colon, so the message itself keeps the terminal's own colour.
  EXPECT_EQ(format_warning("Ignoring --install-dir", style::Colors::On),
            "\x1b[33mWarning\x1b[0m: Ignoring --install-dir\n");
  // An empty message still leaves the space after the colon.
  EXPECT_EQ(format_warning("", style::Colors::Off), "Warning: \n");
}

TEST(Output, WarningsInJsonModeWriteNothingAnywhere) {
  // The child runs inside the capture, so its standard output lands in `written` while its error
  // text comes back in the outcome. Together they cover both streams.
  const std::string written = capture_stdout([] {
    const testing::ChildOutcome child =
        run_in_child([] {},
                     [] {
                       EXPECT_TRUE(print_warning(new_json_output(Overhead::Keep), "dropped"));
                       EXPECT_TRUE(print_warning(new_json_pretty_output(Overhead::Skip), "dropped"));
                     });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.stderr_text, "");
  });
  EXPECT_EQ(written, "");
}

TEST(Output, WarningToAFileIsPlainWithoutColourVariables) {
  // The colour decision is made once per process, so it is made here in a fresh child.
  char path[] = "/tmp/quendal-warning-XXXXXX";
  // `mkstemp` replaces the X's in place, which is why `path` is a writable array, and `unlink`
  // later needs the changed name.
  const int file = mkstemp(path);
  const testing::ChildOutcome child = run_in_child(
      [file] {
        // Either variable could be set where the tests run, and `CLICOLOR_FORCE` would turn
        // colours on even for a file. Clearing them leaves the missing terminal to decide.
        unsetenv("CLICOLOR");
        unsetenv("CLICOLOR_FORCE");
        dup2(file, STDOUT_FILENO);
      },
      [] { EXPECT_TRUE(print_warning(new_output({}), "Using the cached index")); });
  // The duplicated descriptor shares its file offset with this one, so after the child's write the
  // offset is at the end. Without the rewind the read would give an empty text.
  lseek(file, 0, SEEK_SET);
  EXPECT_EQ(testing::read_all(file), "Warning: Using the cached index\n");
  close(file);
  unlink(path);
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(child.stderr_text, "");
}

TEST(Output, ForcedColoursColourOnlyTheWordWarning) {
  char path[] = "/tmp/quendal-warning-XXXXXX";
  const int file = mkstemp(path);
  const testing::ChildOutcome child = run_in_child(
      [file] {
        // Standard output is a regular file here too, so the colour can only come from this
        // variable, which outranks the terminal test.
        setenv("CLICOLOR_FORCE", "1", 1);
        dup2(file, STDOUT_FILENO);
      },
      [] { EXPECT_TRUE(print_warning(new_output({}), "text")); });
  lseek(file, 0, SEEK_SET);
  EXPECT_EQ(testing::read_all(file), "\x1b[33mWarning\x1b[0m: text\n");
  close(file);
  unlink(path);
  EXPECT_EQ(child.exit_status, 0);
}

// Ends a child as the program's entry ends a run: status 1 and the report for an error.
void end_run(const Result<>& result) {
  // A success returns and leaves the ending to the caller, so status 1 together with a report
  // stands for a failed write.
  if (result)
    return;
  // The report goes out by a raw write and the child leaves by `_exit`. That skips exit handlers
  // and stdio flushing, so buffers inherited from the parent are not written a second time.
  const std::string report = format_error_report(result.error());
  (void)!::write(STDERR_FILENO, report.data(), report.size());
  ::_exit(1);
}

// Standard output of a child that fails when written to.
enum class BrokenStdout { ClosedPipe, DevFull, ClosedDescriptor };

// Runs in the child before the write under test, because it changes the standard output of the
// whole process.
void break_stdout(BrokenStdout how) {
  // By default a write to a pipe without a reader kills the process with SIGPIPE. With the signal
  // ignored the write fails with "Broken pipe" instead, which is the error the cases expect.
  platform::ignore_sigpipe();
  switch (how) {
    case BrokenStdout::ClosedPipe: {
      int fds[2];
      // 99 differs from the expected status 1, so a failed setup cannot pass for a reported write
      // error.
      if (pipe(fds) != 0)
        _exit(99);
      // With the only read end closed, writes to the pipe fail with error 32.
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
      break;
    }
    case BrokenStdout::DevFull: {
      // Linux's `/dev/full` can be opened for writing, but each write fails as on a full disk,
      // with error 28.
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
      close(full);
      break;
    }
    case BrokenStdout::ClosedDescriptor:
      // Descriptor 1 is then not open at all, so a write gives error 9.
      close(STDOUT_FILENO);
      break;
  }
}

TEST(Output, AFailingWriteGivesTheReportOfItsError) {
  const Task task{"00112233445566778899aabbccddeeff", "Download toolchain", "download_toolchain",
                  std::nullopt};
  // The outer message depends on the form and the cause on the broken stream. JSON output blames
  // serializing, even for a plain string result, while text results, warnings and `print_line`
  // share the message below.
  const std::string json_failure =
      "Error: Failed to serialize and write object to stream\n\nCaused by:\n    ";
  const std::string text_failure = "Error: Failed to print to standard output\n\nCaused by:\n    ";
  struct Case {
    const char* what;
    BrokenStdout how;
    // Held as a function so that nothing is written until the child has broken its standard
    // output.
    std::function<Result<>()> write;
    std::string report;
  };
  const Case cases[] = {
      {"compact message, closed pipe", BrokenStdout::ClosedPipe,
       [&] { return write_json_message(*new_json_output(Overhead::Keep).json(), TaskBegin{task}); },
       json_failure + "Broken pipe (os error 32)\n"},
      {"pretty message, full device", BrokenStdout::DevFull,
       [&] { return write_json_message(*new_json_pretty_output(Overhead::Keep).json(), TaskBegin{task}); },
       json_failure + "No space left on device (os error 28)\n"},
      {"skip-overhead info, closed descriptor", BrokenStdout::ClosedDescriptor,
       [] { return info(new_json_output(Overhead::Skip), std::string("x")); },
       json_failure + "Bad file descriptor (os error 9)\n"},
      {"text result, full device", BrokenStdout::DevFull,
       [] { return info(new_output({}), std::string("x")); },
       text_failure + "No space left on device (os error 28)\n"},
      {"text warning, closed pipe", BrokenStdout::ClosedPipe,
       [] { return print_warning(new_output({}), "w"); }, text_failure + "Broken pipe (os error 32)\n"},
      {"print_line, closed descriptor", BrokenStdout::ClosedDescriptor, [] { return print_line("x"); },
       text_failure + "Bad file descriptor (os error 9)\n"},
  };
  for (const Case& c : cases) {
    // Setup breaks the stream, then the write's result goes to `end_run`. For the closed pipe with
    // a compact message the child exits with 1 and its report ends in "Broken pipe (os error 32)".
    const testing::ChildOutcome child =
        run_in_child([&] { break_stdout(c.how); }, [&] { end_run(c.write()); });
    EXPECT_EQ(child.exit_status, 1) << c.what;
    EXPECT_EQ(child.stderr_text, c.report) << c.what;
  }
}

TEST(Output, ValuesThatCannotBeWrittenEndTheRunWithTheirCause) {
  const Task task{"00112233445566778899aabbccddeeff", "Download toolchain", "download_toolchain",
                  std::nullopt};
  // The last part of the progress is merged into the surrounding object, which needs keys. A JSON
  // string has none, so the message cannot be written.
  const Message bad_flatten = TaskProgress{task, Progress{1, std::nullopt, json("text")}};
  struct Case {
    const char* what;
    std::function<Result<>()> write;
    std::string report;
  };
  // The outer message tells which step failed. Keeping the overhead, the flatten error arises
  // while writing; skipping it, the message is first turned into a value and fails there. So a
  // progress message that skip-overhead would drop still reports its error.
  const Case cases[] = {
      {"flatten error",
       [&] { return write_json_message(*new_json_output(Overhead::Keep).json(), bad_flatten); },
       "Error: Failed to serialize and write object to stream\n\nCaused by:\n"
       "    can only flatten structs and maps (got a string)\n"},
      {"flatten error with skip-overhead",
       [&] { return write_json_message(*new_json_output(Overhead::Skip).json(), bad_flatten); },
       "Error: Failed to convert the serializable output into a JSON value\n\nCaused by:\n"
       "    can only flatten structs and maps (got a string)\n"},
      {"invalid UTF-8", [] { return info(new_json_pretty_output(Overhead::Keep), std::string("\xff")); },
       "Error: Failed to serialize and write object to stream\n\nCaused by:\n"
       "    invalid UTF-8 byte at index 0: 0xFF\n"},
      {"result without a JSON value",
       [] {
         return info(new_json_output(Overhead::Keep), Listing{"t", fail("path is not valid Unicode")});
       },
       "Error: Failed to convert the serializable object into a JSON value\n\nCaused by:\n"
       "    path is not valid Unicode\n"},
      {"written result that its check refuses",
       [] {
         // The value "x" is valid and only the check fails, so the check alone must stop the
         // result, with the same report as a result that has no JSON value.
         return info(new_json_output(Overhead::Keep),
                     WrittenListing{{"t", json("x")}, fail("path is not valid Unicode")});
       },
       "Error: Failed to convert the serializable object into a JSON value\n\nCaused by:\n"
       "    path is not valid Unicode\n"},
      {"written result with invalid UTF-8",
       [] {
         // The check passes here. The bad byte is found only while the string is written, hence
         // the serializing message and not the converting one.
         return info(new_json_pretty_output(Overhead::Keep), WrittenListing{{"t", json("\xff")}, {}});
       },
       "Error: Failed to serialize and write object to stream\n\nCaused by:\n"
       "    invalid UTF-8 byte at index 0: 0xFF\n"},
  };
  for (const Case& c : cases) {
    std::string written;
    const testing::ChildOutcome child =
        run_in_child([] {}, [&] { written = capture_stdout([&] { end_run(c.write()); }); });
    EXPECT_EQ(child.exit_status, 1) << c.what;
    EXPECT_EQ(child.stderr_text, c.report) << c.what;
  }
}

TEST(Output, WhatSkipOverheadKeepsOfAMessageValue) {
  const json info_value{{"type", "info"}, {"data", {{"a", 1}}}};
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(skip_overhead_part(info_value).value(), (json{{"a", 1}}));
  // An empty optional is a success with nothing to print, as for the dropped messages above.
  EXPECT_EQ(skip_overhead_part(json{{"type", "log"}, {"data", 1}}).value(), std::nullopt);
  const json untyped{{"data", 1}};
  // A value without a type is not a message, so it is kept whole, `data` key included. A type that
  // is not a string, such as 3 below, counts the same way.
  EXPECT_EQ(skip_overhead_part(untyped).value(), untyped);
  const json numeric_type{{"type", 3}};
  EXPECT_EQ(skip_overhead_part(numeric_type).value(), numeric_type);
  // Info promises data, so its absence is an error and not an empty optional.
  const Result<std::optional<json>> no_data = skip_overhead_part(json{{"type", "info"}});
  ASSERT_FALSE(no_data);
  EXPECT_EQ(no_data.error().message(), "No 'data' in message despite having 'info' field");
}

TEST(Output, DebugTextNamesTheTypesAndFields) {
  EXPECT_EQ(
      debug_text(new_json_pretty_output(Overhead::Skip)),
      "Output { inner: OutputInner { printer: Json(Json { writer: JsonWriter { .. }, json_pretty: true, "
      "skip_overhead: true }) } }");
}

}  // namespace
}  // namespace quendal::output
