/*
 * Drives parse_index with tables of JSON documents and compares either the entries it yields or
 * the exact text of its error. Accepted documents come first, then errors in the document itself,
 * then bodies that do not match their version number. The last test calls entry_from_wrapper
 * directly on wrappers built by hand, so the choice between versions is checked with no JSON
 * involved. The tables share no state, but a failed ASSERT ends its whole test, so the cases after
 * it do not run.
 */
#include <gtest/gtest.h>

#include <quendal/toolchain_manager/index/entry.hpp>
#include <string>
#include <vector>

namespace quendal::index {
namespace {

// Returning the V1 alternative converts it to the entry variant, so one expected list can mix both
// versions. The toolchains must be given in document order, because the comparison of the vectors
// depends on it.
ToolchainIndexEntry v1(std::string version, std::vector<ToolchainEntryV1> toolchains) {
  return ToolchainIndexEntryV1{std::move(version), std::move(toolchains)};
}

// The V2 counterpart holds a single metadata record instead of a list. The brace lists in the
// tables fill it in the order version, filename, sha512, which is also the order the array form of
// a record uses.
ToolchainIndexEntry v2(std::string key, ToolchainEntryV2 metadata) {
  return ToolchainIndexEntryV2{std::move(key), std::move(metadata)};
}

// Order is part of the expected value: entries are compared as vectors, so a reader that grouped
// them by version would fail the "objects" case.
TEST(IndexEntryTest, ReadsBothVersionsInDocumentOrder) {
  struct Case {
    const char* name;
    const char* document;
    std::vector<ToolchainIndexEntry> expected;
  };
  // The first document has blanks before, inside and after the brackets, so whitespace around the
  // array must be accepted. In "both bodies" the V1 fields are complete and well formed, yet
  // number 2 selects the V2 body and the other one is dropped without an error.
  const Case cases[] = {
      {"empty", " [ ] \r\n\t", {}},
      {"objects",
       R"([{"json_api_version": 1, "version": "v1.0",
            "toolchains": [{"version": "1", "name": "a.tar.gz", "sha512": "aa"}]},
           {"json_api_version": 2, "key": "a1b2c3d4e5",
            "metadata": {"version": "2", "filename": "b.tar.gz", "sha512": "bb"}}])",
       {v1("v1.0", {{"1", "a.tar.gz", "aa"}}), v2("a1b2c3d4e5", {"2", "b.tar.gz", "bb"})}},
      // The version key may stand anywhere; other keys are passed over whatever they hold.
      {"key order and unknown keys",
       R"([{"extra": {"deep": [1, {"x": null}]}, "metadata": {"sha512": "bb", "filename": "b", "version": "2",
            "note": true}, "key": "v2.0", "json_api_version": 2}])",
       {v2("v2.0", {"2", "b", "bb"})}},
      {"records as arrays",
       R"([{"json_api_version": 1, "version": "v1", "toolchains": [["1", "a", "aa"], ["2", "b", "bb"]]},
           {"json_api_version": 2, "key": "v2", "metadata": ["3", "c", "cc"]}])",
       {v1("v1", {{"1", "a", "aa"}, {"2", "b", "bb"}}), v2("v2", {"3", "c", "cc"})}},
      {"empty toolchains", R"([{"json_api_version": 1, "version": "v1", "toolchains": []}])", {v1("v1", {})}},
      // An element carrying both bodies is read by its version number.
      {"both bodies",
       R"([{"json_api_version": 2, "version": "v1", "toolchains": [], "key": "k",
            "metadata": ["1", "f", "s"]}])",
       {v2("k", {"1", "f", "s"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = parse_index(c.document);
    // This must stay an ASSERT: it leaves the test on failure, so the dereference below never
    // touches a result that holds an error.
    ASSERT_TRUE(entries) << entries.error().message();
    EXPECT_EQ(*entries, c.expected);
  }
}

// The position is part of the message, so editing a document here, even its spacing, means
// recounting the expected column.
TEST(IndexEntryTest, DocumentErrorsCarryThePosition) {
  struct Case {
    const char* name;
    const char* document;
    std::string expected;
  };
  // Columns count from 1, and the place depends on the kind of error. A missing field is reported
  // at the closing brace (column 43 in "version missing"), a repeated one at the closing quote of
  // the second key. The number 256 fills columns 23 to 25 and is reported at 26, just after it,
  // while the string "1" is reported at its closing quote, column 25. In "unknown version" the
  // column is 66, the brace that ends the element, so the number is judged after the element has
  // been read.
  const Case cases[] = {
      {"top level not an array", R"({"json_api_version": 1})",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {"element not an object", R"([["v1"]])",
       "invalid type: sequence, expected struct ToolchainIndexEntryWrapper at line 1 column 2"},
      {"version missing", R"([{"key": "v1", "metadata": ["1", "f", "s"]}])",
       "missing field `json_api_version` at line 1 column 43"},
      {"version repeated", R"([{"json_api_version": 2, "json_api_version": 2}])",
       "duplicate field `json_api_version` at line 1 column 43"},
      {"version out of range", R"([{"json_api_version": 256}])",
       "invalid value: integer `256`, expected u8 at line 1 column 26"},
      {"version not a number", R"([{"json_api_version": "1"}])",
       "invalid type: string \"1\", expected u8 at line 1 column 25"},
      // Later elements are not looked at once one fails.
      {"unknown version", R"([{"json_api_version": 3, "key": "v1", "metadata": ["1", "f", "s"]}, 7])",
       "Unknown json api version at line 1 column 66"},
      {"version zero", R"([{"json_api_version": 0}])", "Unknown json api version at line 1 column 24"},
      {"syntax error in an unknown key", R"([{"json_api_version": 2, "x": [1,]}])",
       "trailing comma at line 1 column 34"},
      {"trailing characters", R"([] [])", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = parse_index(c.document);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), c.expected);
  }
}

// A body that does not fit its version is reported with the whole wrapper, one field per line.
TEST(IndexEntryTest, BodyThatDoesNotFitItsVersion) {
  // The expected text spells out the wrapper dump in full, so a change to field order, indentation
  // or trailing commas in that dump shows up here.
  struct Case {
    const char* name;
    const char* document;
    std::string expected;
  };
  const Case cases[] = {
      {"v1 without toolchains", R"([{"json_api_version": 1, "version": "v1"}])",
       "Failed to unwrap v1 toolchain for json_api_version 1. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 1,\n"
       "    v1: None,\n"
       "    v2: None,\n"
       "} at line 1 column 41"},
      // The other version's body is shown nested, its texts in their escaped form.
      {"v1 element holding a v2 body",
       "[{\"json_api_version\": 1, \"key\": \"v\\\"2\",\n \"metadata\": [\"1\", \"f\", \"s\"]}]",
       "Failed to unwrap v1 toolchain for json_api_version 1. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 1,\n"
       "    v1: None,\n"
       "    v2: Some(\n"
       "        ToolchainIndexEntryV2 {\n"
       "            key: \"v\\\"2\",\n"
       "            metadata: ToolchainEntryV2 {\n"
       "                version: \"1\",\n"
       "                filename: \"f\",\n"
       "                sha512: \"s\",\n"
       "            },\n"
       "        },\n"
       "    ),\n"
       "} at line 2 column 29"},
      {"v2 element holding a v1 body",
       R"([{"json_api_version": 2, "version": "v1", "toolchains": [["1", "a", "b"]]}])",
       "Failed to unwrap v2 toolchain for json_api_version 2. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 2,\n"
       "    v1: Some(\n"
       "        ToolchainIndexEntryV1 {\n"
       "            version: \"v1\",\n"
       "            toolchains: [\n"
       "                ToolchainEntryV1 {\n"
       "                    version: \"1\",\n"
       "                    name: \"a\",\n"
       "                    sha512: \"b\",\n"
       "                },\n"
       "            ],\n"
       "        },\n"
       "    ),\n"
       "    v2: None,\n"
       "} at line 1 column 74"},
      // Reasons a body does not fit: a field missing, of the wrong type, repeated, or a record array of
      // the wrong length.
      {"v2 metadata field missing",
       R"([{"json_api_version": 2, "key": "k", "metadata": {"version": "1", "filename": "f"}}])",
       "Failed to unwrap v2 toolchain for json_api_version 2. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 2,\n"
       "    v1: None,\n"
       "    v2: None,\n"
       "} at line 1 column 83"},
      {"v2 key not a string", R"([{"json_api_version": 2, "key": 5, "metadata": ["1", "f", "s"]}])",
       "Failed to unwrap v2 toolchain for json_api_version 2. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 2,\n"
       "    v1: None,\n"
       "    v2: None,\n"
       "} at line 1 column 63"},
      {"v2 metadata array too long",
       R"([{"json_api_version": 2, "key": "k", "metadata": ["1", "f", "s", "x"]}])",
       "Failed to unwrap v2 toolchain for json_api_version 2. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 2,\n"
       "    v1: None,\n"
       "    v2: None,\n"
       "} at line 1 column 70"},
      {"v1 key repeated", R"([{"json_api_version": 1, "version": "a", "version": "b", "toolchains": []}])",
       "Failed to unwrap v1 toolchain for json_api_version 1. Input was ToolchainIndexEntryWrapper {\n"
       "    json_api_version: 1,\n"
       "    v1: None,\n"
       "    v2: None,\n"
       "} at line 1 column 74"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries = parse_index(c.document);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), c.expected);
    // The reason the body did not fit is not attached as a cause; the message stands alone.
    EXPECT_EQ(entries.error().cause(), nullptr);
  }
}

// entry_from_wrapper receives only the wrapper, so it has no line or column to report.
TEST(IndexEntryTest, WrapperToEntryWithoutAReader) {
  // The same V2 body goes into all three wrappers, so the outcome depends on the version number
  // alone.
  const ToolchainIndexEntryV2 body{"k", {"1", "f", "s"}};
  struct Case {
    ToolchainIndexEntryWrapper wrapper;
    std::string expected;  // the error, or empty for success
  };
  // Wrapper fields are the number, the V1 body and the V2 body, in that order. Number 1 fails
  // because its own slot is empty, even though the other is filled. The value 255 is the largest a
  // u8 holds, so it passes as a number and is refused as a version.
  const Case cases[] = {
      {{2, std::nullopt, body}, ""},
      {{1, std::nullopt, body}, "Failed to unwrap v1 toolchain for json_api_version 1. Input was"},
      {{255, std::nullopt, body}, "Unknown json api version"},
  };
  for (const Case& c : cases) {
    const auto entry = entry_from_wrapper(c.wrapper);
    if (c.expected.empty()) {
      ASSERT_TRUE(entry);
      // The body is wrapped in the variant type first so that both the alternative and its
      // contents are compared.
      EXPECT_EQ(*entry, ToolchainIndexEntry(body));
    } else {
      ASSERT_FALSE(entry);
      // Only the start is compared, since the dump that follows "Input was" is covered in full by
      // the test above.
      EXPECT_TRUE(entry.error().message().starts_with(c.expected)) << entry.error().message();
    }
  }
}

}  // namespace
}  // namespace quendal::index
