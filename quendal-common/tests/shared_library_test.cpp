/*
 * Loads real shared libraries by name and binds functions from them, checking both calls through
 * the bound pointers and the error texts. One macro list of function names drives both the table's
 * fields and their binding, so the two cannot drift apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <quendal/common/platform/shared_library.hpp>
#include <string>

namespace quendal::platform {
namespace {

// `F` is applied to each name. To add a function, add one line here, and it is both declared and
// bound.
#define QUENDAL_TEST_LIBC_FUNCTIONS(F) \
  F(strlen)                            \
  F(strcmp)

struct LibcFunctions {
  QUENDAL_TEST_LIBC_FUNCTIONS(QUENDAL_LIBRARY_FUNCTION)
};

Result<LibcFunctions> load_libc() {
  // A failed open returns its error from `load_libc` at this point.
  const SharedLibrary library = QTRY(SharedLibrary::open("libc.so.6"));
  LibcFunctions table;
  // The list passes on only function names, so the binding macro depends on the locals `library`
  // and `table`; renaming them would break it.
  QUENDAL_TEST_LIBC_FUNCTIONS(QUENDAL_BIND_LIBRARY_FUNCTION)
  return table;
}

TEST(SharedLibrary, ATableOfFunctionsIsBoundAndCallable) {
  const Result<LibcFunctions> libc = load_libc();
  ASSERT_TRUE(libc) << libc.error().message();
  EXPECT_EQ(libc->strlen("quendal"), 7U);
  // `strcmp` promises only the sign of its result, so no exact number is expected.
  EXPECT_LT(libc->strcmp("a", "b"), 0);
}

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorNamingTheLibrary) {
  struct Case {
    const char* soname;
    const char* function;  // nullptr: only open the library
    std::string reason;    // part of the dynamic linker's text after "Failed to load {soname}: "
  };
  const Case cases[] = {
      {"libquendal-missing.so.0", nullptr, "cannot open shared object file"},
      // A path to something that is not a shared library.
      {"/proc/self/status", nullptr, "invalid ELF header"},
      {"libc.so.6", "quendal_missing_function", "undefined symbol: quendal_missing_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    // Starts as a success, so a library that opens against expectation, with no function to bind,
    // fails the assertion below.
    Result<void> outcome;
    Result<SharedLibrary> library = SharedLibrary::open(c.soname);
    if (library && c.function != nullptr) {
      EXPECT_EQ(library->soname(), c.soname);
      // Starts as null so that the check after `bind` can show that a failed binding leaves no
      // usable pointer.
      int (*function)() = nullptr;
      outcome = library->bind(function, c.function);
      EXPECT_EQ(function, nullptr);
    } else if (!library) {
      outcome = fail(std::move(library).error());
    }
    ASSERT_FALSE(outcome);
    const std::string prefix = std::string("Failed to load ") + c.soname + ": ";
    EXPECT_TRUE(outcome.error().message().starts_with(prefix)) << outcome.error().message();
    // Only a part is compared, since the rest of the text is the dynamic linker's own wording.
    EXPECT_NE(outcome.error().message().find(c.reason), std::string::npos) << outcome.error().message();
  }
}

}  // namespace
}  // namespace quendal::platform
