/*
 * Checks how an Error is built, wrapped, reported and passed up through Result. Each call of
 * `context` makes a new outer error whose cause is the old one, so a chain reads from the last
 * context added down to the first error. Kind and exit status belong to a single link of that
 * chain and are not taken over by the next context. Two small functions, `half` and `quarter`,
 * give the macros and `with_context` something that can fail at a chosen step.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <quendal/common/error.hpp>

namespace quendal {
namespace {

TEST(ErrorReport, FormsOfTheCauseList) {
  struct Case {
    Error error;
    std::string expected;
  };
  // A single cause stands without a number; from two on they are counted from 0, outermost first.
  // Further lines of a message are indented to its text: 4 spaces without a number, 7 with one, as
  // "0: " takes three more.
  const Case cases[] = {
      {Error("outer"), "Error: outer\n"},
      {Error("cause").context("outer"), "Error: outer\n\nCaused by:\n    cause\n"},
      {Error("c2").context("c1").context("c0").context("outer"),
       "Error: outer\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n"},
      {Error("first\nsecond").context("outer"), "Error: outer\n\nCaused by:\n    first\n    second\n"},
      {Error("b").context("a\nmore").context("outer"),
       "Error: outer\n\nCaused by:\n    0: a\n       more\n    1: b\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_error_report(c.error), c.expected);
}

TEST(ErrorReport, TenCausesKeepTheNumbersRightAligned) {
  Error e("c9");
  // Counts down because the last context added is the outermost: "c0" is added last of the ten, so
  // the name of each cause equals its number in the report.
  for (int i = 8; i >= 0; --i)
    e = std::move(e).context("c" + std::to_string(i));
  e = std::move(e).context("outer");
  const std::string report = format_error_report(e);
  EXPECT_NE(report.find("\n    0: c0\n"), std::string::npos);
  EXPECT_NE(report.find("\n    9: c9\n"), std::string::npos);
}

TEST(Error, OsErrorsCarryTextNumberAndKind) {
  const Error e = Error::from_errno(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_EQ(e.os_code(), ENOENT);
  EXPECT_EQ(Error::from_errno(EACCES).kind(), ErrorKind::PermissionDenied);
}

TEST(Error, AKindGivenToAContextStaysWithIt) {
  const Error created = Error::from_errno(EACCES)
                            .context("Failed to create temporary file /x")
                            .with_kind(ErrorKind::CreationFailed);
  EXPECT_EQ(created.kind(), ErrorKind::CreationFailed);
  // The kind was set on the context only; the system error below keeps the one derived from
  // EACCES.
  EXPECT_EQ(created.cause()->kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(created.chain(), (std::vector<std::string>{"Failed to create temporary file /x",
                                                       "Permission denied (os error 13)"}));
  // The next context is an error of its own, of no kind but its own.
  EXPECT_EQ(created.context("Failed to save").kind(), ErrorKind::Other);
}

// Fails on odd input, which lets a caller choose the step that fails.
Result<int> half(int v) {
  if (v % 2 != 0)
    return failf("{} is odd", v);
  return v / 2;
}

// Only the first step adds context. 8 gives 4, then 2; 3 fails at once, under "Failed to halve"; 6
// gives 3 and fails in the second step with the bare message.
Result<int> quarter(int v) {
  const int h = QTRY(with_context(half(v), "Failed to halve"));
  return QTRY(half(h));
}

TEST(Error, TryAndContextPassErrorsUp) {
  EXPECT_EQ(quarter(8).value(), 2);
  const auto odd = quarter(3);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().chain(), (std::vector<std::string>{"Failed to halve", "3 is odd"}));
  EXPECT_EQ(quarter(6).error().message(), "3 is odd");
  // The context may also be a callable that returns the text.
  const auto lazy = with_context(half(5), [] { return std::string("made late"); });
  EXPECT_EQ(lazy.error().chain(), (std::vector<std::string>{"made late", "5 is odd"}));
}

TEST(Error, ExitStatusBelongsToTheErrorThatAsksForIt) {
  const Error plain("plain");
  EXPECT_EQ(plain.exit_status(), std::nullopt);
  const Error asking = Error("child failed").with_exit_status(3);
  EXPECT_EQ(asking.exit_status(), 3);
  // A copy keeps the status; wrapping, below, does not.
  EXPECT_EQ(Error(asking).exit_status(), 3);
  // The report is the usual one; only the status differs.
  EXPECT_EQ(format_error_report(asking), "Error: child failed\n");
  // Wrapped in context the run's status is the outer error's, which asks for none.
  const Error wrapped = asking.context("outer");
  EXPECT_EQ(wrapped.exit_status(), std::nullopt);
  EXPECT_EQ(wrapped.cause()->exit_status(), 3);
}

}  // namespace
}  // namespace quendal
