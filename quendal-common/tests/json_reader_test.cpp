#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/json_text.hpp>
#include <string>
#include <vector>

namespace quendal::json_reader {
namespace {

// Small records in the shapes of the program's own files, read the way their readers read them, each
// summarised as one text so that one table covers successes and failures.

std::string summary_of_error(const Error& e) {
  return "error: " + e.message();
}

// Any value, as a JSON value in compact form.
Result<std::string> read_any(Reader& r) {
  const nlohmann::json value = QTRY(r.read_value());
  std::string out;
  QTRY(json_text::append_value(out, value, json_text::Style::Compact));
  return out;
}

// A required text and an optional one, like the configuration.
Result<std::string> read_config(Reader& r) {
  static constexpr std::array<Field, 2> kFields = {
      {{"install_dir"}, {"toolchain_index", Presence::Optional}}};
  std::string dir;
  std::optional<std::string> index;
  auto read = read_struct(r, {"struct Config", kFields}, [&](Reader& fr, std::size_t field) -> Result<void> {
    if (field == 0) {
      dir = QTRY(fr.read_string());
    } else if (!QTRY(fr.take_null())) {
      index = QTRY(fr.read_string());
    }
    return {};
  });
  if (!read)
    return fail(std::move(read).error());
  return dir + " " + index.value_or("none");
}

// An internally tagged enum of struct variants, a nested struct and an optional text, like the manifest.
Result<std::string> read_tvx_version(Reader& r) {
  static constexpr std::array<Field, 1> kTag = {{{"tag"}}};
  static constexpr std::array<Field, 2> kBranch = {{{"commit_sha"}, {"branch_name"}}};
  static constexpr std::array<Field, 1> kCommit = {{{"sha"}}};
  static constexpr std::array<VariantShape, 3> kVariants = {{
      {"tag", {"struct variant TvxVersion::Tag", kTag}},
      {"branch", {"struct variant TvxVersion::Branch", kBranch}},
      {"commit", {"struct variant TvxVersion::Commit", kCommit}},
  }};
  std::string texts[2];
  auto variant = read_tagged_enum(r, {"internally tagged enum TvxVersion", "type", kVariants},
                                  [&](Reader& fr, std::size_t, std::size_t field) -> Result<void> {
                                    texts[field] = QTRY(fr.read_string());
                                    return {};
                                  });
  if (!variant)
    return fail(std::move(variant).error());
  std::string out(kVariants[*variant].tag);
  for (std::size_t i = 0; i < kVariants[*variant].content.fields.size(); ++i)
    out += ":" + texts[i];
  return out;
}

Result<std::string> read_bundler(Reader& r) {
  static constexpr std::array<Field, 2> kFields = {{{"name"}, {"version"}}};
  std::string texts[2];
  auto read = read_struct(r, {"struct Bundler", kFields}, [&](Reader& fr, std::size_t field) -> Result<void> {
    texts[field] = QTRY(fr.read_string());
    return {};
  });
  if (!read)
    return fail(std::move(read).error());
  return texts[0] + "/" + texts[1];
}

Result<std::string> read_manifest(Reader& r) {
  static constexpr std::array<Field, 4> kFields = {
      {{"tvx_version"}, {"bundle_id", Presence::Optional}, {"tvx_repo_url"}, {"toolchain_bundler"}}};
  std::string parts[4] = {"", "none", "", ""};
  auto read =
      read_struct(r, {"struct Manifest", kFields}, [&](Reader& fr, std::size_t field) -> Result<void> {
        switch (field) {
          case 0:
            parts[0] = QTRY(read_tvx_version(fr));
            break;
          case 1:
            if (!QTRY(fr.take_null()))
              parts[1] = "[" + QTRY(fr.read_string()) + "]";
            break;
          case 2:
            parts[2] = QTRY(fr.read_string());
            break;
          default:
            parts[3] = QTRY(read_bundler(fr));
        }
        return {};
      });
  if (!read)
    return fail(std::move(read).error());
  return parts[0] + " " + parts[1] + " " + parts[2] + " " + parts[3];
}

// Tagged variants that carry records, a list of path texts and a unit enum, like the environment file.
Result<std::string> read_variable(Reader& r) {
  static constexpr std::array<Field, 2> kValue = {{{"key"}, {"value"}}};
  static constexpr std::array<Field, 3> kPaths = {{{"key"}, {"values"}, {"existing_value_treatment"}}};
  static constexpr std::array<VariantShape, 2> kVariants = {{
      {"string", {"struct ValueVariable", kValue}},
      {"relative_paths", {"struct PathsVariable", kPaths}},
  }};
  static constexpr std::array<std::string_view, 2> kTreatments = {"overwrite", "prepend_to"};
  std::string fields[3];
  auto variant = read_tagged_enum(r, {"internally tagged enum EnvironmentVariable", "type", kVariants},
                                  [&](Reader& fr, std::size_t v, std::size_t field) -> Result<void> {
                                    if (v == 1 && field == 1) {
                                      QTRY(fr.begin_array("a sequence"));
                                      while (QTRY(fr.next_element()))
                                        fields[1] += "<" + QTRY(fr.read_string("path string")) + ">";
                                    } else if (v == 1 && field == 2) {
                                      fields[2] = kTreatments[QTRY(read_unit_variant(fr, kTreatments))];
                                    } else {
                                      fields[field] = QTRY(fr.read_string());
                                    }
                                    return {};
                                  });
  if (!variant)
    return fail(std::move(variant).error());
  if (*variant == 0)
    return fields[0] + "=" + fields[1];
  return fields[0] + fields[1] + fields[2];
}

Result<std::string> read_environment(Reader& r) {
  static constexpr std::array<Field, 1> kFields = {{{"env_vars"}}};
  std::string out;
  auto read = read_struct(r, {"struct Environment", kFields}, [&](Reader& fr, std::size_t) -> Result<void> {
    QTRY(fr.begin_array("a sequence"));
    while (QTRY(fr.next_element()))
      out += "(" + QTRY(read_variable(fr)) + ")";
    return {};
  });
  if (!read)
    return fail(std::move(read).error());
  return out;
}

enum class Record { Value, Config, Manifest, Environment };

std::string run(Record record, std::string_view text) {
  Result<std::string> result = fail("unreachable");
  switch (record) {
    case Record::Value:
      result = read_document(text, read_any);
      break;
    case Record::Config:
      result = read_document(text, read_config);
      break;
    case Record::Manifest:
      result = read_document(text, read_manifest);
      break;
    case Record::Environment:
      result = read_document(text, read_environment);
      break;
  }
  return result ? *result : summary_of_error(result.error());
}

struct Case {
  Record record;
  std::string text;
  std::string expected;
};

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A manifest around the `tvx_version` value `v`, which starts at column 16.
std::string manifest_with(std::string_view v) {
  return "{\"tvx_version\":" + std::string(v) +
         ",\"bundle_id\":null,\"tvx_repo_url\":\"u\",\"toolchain_bundler\":{\"name\":\"n\",\"version\":\"1\"}"
         "}";
}

// An environment with the one variable `v`, which starts at column 14.
std::string environment_with(std::string_view v) {
  return "{\"env_vars\":[" + std::string(v) + "]}";
}

// A path variable whose "existing_value_treatment" is `t`, which starts at column 88.
std::string treatment(std::string_view t) {
  return environment_with(
      "{\"type\":\"relative_paths\",\"key\":\"P\",\"values\":[],\"existing_value_treatment\":" +
      std::string(t) + "}");
}

const Case kCases[] = {
    // Syntax, whole documents and positions.
    {Record::Value, "", "error: EOF while parsing a value at line 1 column 0"},
    {Record::Value, "   ", "error: EOF while parsing a value at line 1 column 3"},
    {Record::Value, "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
    {Record::Value, "// note\n{}", "error: expected value at line 1 column 1"},
    {Record::Value, "{", "error: EOF while parsing an object at line 1 column 1"},
    {Record::Value, "{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
    {Record::Value, "{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
    {Record::Value, "{\"a\":", "error: EOF while parsing a value at line 1 column 5"},
    {Record::Value, "[", "error: EOF while parsing a list at line 1 column 1"},
    {Record::Value, "[1,", "error: EOF while parsing a value at line 1 column 3"},
    {Record::Value, "\"abc", "error: EOF while parsing a string at line 1 column 4"},
    {Record::Value, "{\"a\" 1}", "error: expected `:` at line 1 column 6"},
    {Record::Value, "{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
    {Record::Value, "[1 2]", "error: expected `,` or `]` at line 1 column 4"},
    {Record::Value, "{1:2}", "error: key must be a string at line 1 column 2"},
    {Record::Value, "{,}", "error: key must be a string at line 1 column 2"},
    {Record::Value, "[1,]", "error: trailing comma at line 1 column 4"},
    {Record::Value, "{\"a\":1,}", "error: trailing comma at line 1 column 8"},
    {Record::Value, "{\n  \"a\": 1,\n}", "error: trailing comma at line 3 column 1"},
    {Record::Value, "{} x", "error: trailing characters at line 1 column 4"},
    {Record::Value, "{}{}", "error: trailing characters at line 1 column 3"},
    {Record::Value, "{}\n \t\r\n", "{}"},
    {Record::Value, "\"\\x\"", "error: invalid escape at line 1 column 3"},
    {Record::Value, "\"\\u12\"", "error: invalid escape at line 1 column 6"},
    {Record::Value, "\"a\x01\"",
     "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {Record::Value, "\"\xFF\"", "error: invalid unicode code point at line 1 column 3"},
    {Record::Value, "\"\xED\xA0\x80\"", "error: invalid unicode code point at line 1 column 5"},
    {Record::Value, "\"\\udc00\"", "error: lone leading surrogate in hex escape at line 1 column 7"},
    {Record::Value, "\"\\ud800\"", "error: unexpected end of hex escape at line 1 column 8"},
    {Record::Value, "\"\\ud800\\n\"", "error: unexpected end of hex escape at line 1 column 9"},
    {Record::Value, "\"\\ud800\\u0041\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
    {Record::Value, "\"\\ud83d\\ude00\\u00e9\\/\\t\"", "\"😀é/\\t\""},
    {Record::Value, "01", "error: invalid number at line 1 column 2"},
    {Record::Value, "1.", "error: EOF while parsing a value at line 1 column 2"},
    {Record::Value, "1.x", "error: invalid number at line 1 column 3"},
    {Record::Value, "1e", "error: EOF while parsing a value at line 1 column 2"},
    {Record::Value, "1e+x", "error: invalid number at line 1 column 4"},
    {Record::Value, "-", "error: EOF while parsing a value at line 1 column 1"},
    {Record::Value, "-a", "error: invalid number at line 1 column 2"},
    {Record::Value, "+1", "error: expected value at line 1 column 1"},
    {Record::Value, "1e400", "error: number out of range at line 1 column 5"},
    {Record::Value, "[-1e400]", "error: number out of range at line 1 column 8"},
    {Record::Value, "[1e-400,-0,-9223372036854775808,18446744073709551615,18446744073709551616,1.5e300]",
     "[0.0,-0.0,-9223372036854775808,18446744073709551615,1.8446744073709552e19,1.5e300]"},
    {Record::Value, "nul", "error: EOF while parsing a value at line 1 column 3"},
    {Record::Value, "nulx", "error: expected ident at line 1 column 4"},
    {Record::Value, "{\"b\":[true,false,null],\"a\":1,\"a\":{}}", "{\"a\":{},\"b\":[true,false,null]}"},
    {Record::Value, nested(127), nested(127)},
    {Record::Value, nested(128), "error: recursion limit exceeded at line 1 column 128"},

    // A record read straight from the document: object form.
    {Record::Config, "{\"install_dir\":\"/x\"}", "/x none"},
    {Record::Config, "{\"install_dir\":\"/x\",\"toolchain_index\":null}", "/x none"},
    {Record::Config,
     "{\"other\":[1,{\"y\":null}],\"toolchain_index\":\"u\",\"other\":5,\"install_dir\":\"/x\"}", "/x u"},
    {Record::Config, "{}", "error: missing field `install_dir` at line 1 column 2"},
    {Record::Config, "{\"toolchain_index\":\"u\"}", "error: missing field `install_dir` at line 1 column 23"},
    {Record::Config, "{\"Install_Dir\":\"/x\"}", "error: missing field `install_dir` at line 1 column 20"},
    {Record::Config, "{\"install_dir\":\"/a\",\"install_dir\":\"/b\"}",
     "error: duplicate field `install_dir` at line 1 column 33"},
    {Record::Config, "{\"install_dir\":5}",
     "error: invalid type: integer `5`, expected a string at line 1 column 17"},
    {Record::Config, "{\"install_dir\":-7}",
     "error: invalid type: integer `-7`, expected a string at line 1 column 18"},
    {Record::Config, "{\"install_dir\":1.5}",
     "error: invalid type: floating point `1.5`, expected a string at line 1 column 19"},
    {Record::Config, "{\"install_dir\":true}",
     "error: invalid type: boolean `true`, expected a string at line 1 column 19"},
    {Record::Config, "{\"install_dir\":null}",
     "error: invalid type: null, expected a string at line 1 column 19"},
    {Record::Config, "{\"install_dir\":{}}",
     "error: invalid type: map, expected a string at line 1 column 16"},
    {Record::Config, "{\"install_dir\":[\"a\"]}",
     "error: invalid type: sequence, expected a string at line 1 column 16"},
    {Record::Config, "{\"install_dir\":\"/x\",\"toolchain_index\":5}",
     "error: invalid type: integer `5`, expected a string at line 1 column 40"},
    {Record::Config, "{\n  \"install_dir\": 5\n}",
     "error: invalid type: integer `5`, expected a string at line 3 column 0"},
    {Record::Config, "5", "error: invalid type: integer `5`, expected struct Config at line 1 column 1"},
    {Record::Config, "\"a\\\"b\\n\"",
     "error: invalid type: string \"a\\\"b\\n\", expected struct Config at line 1 column 8"},
    {Record::Config, "null", "error: invalid type: null, expected struct Config at line 1 column 4"},
    {Record::Config, "{\"install_dir\":\"/x\"} // c", "error: trailing characters at line 1 column 22"},
    {Record::Config, "{\"install_dir\":\"/x\",}", "error: trailing comma at line 1 column 21"},
    {Record::Config, "", "error: EOF while parsing a value at line 1 column 0"},
    {Record::Config, "\xEF\xBB\xBF{\"install_dir\":\"/x\"}", "error: expected value at line 1 column 1"},
    {Record::Config, "/* c */ {\"install_dir\":\"/x\"}", "error: expected value at line 1 column 1"},
    {Record::Config, "{\"\":1,\"install_dir\":\"\"}", " none"},
    // Values of unknown keys are checked for syntax only, as the skipping reader sees it.
    {Record::Config, "{\"install_dir\":\"/x\",\"junk\":[1,]}", "error: expected value at line 1 column 31"},
    {Record::Config, "{\"junk\":{\"a\":1,}}", "error: key must be a string at line 1 column 16"},
    {Record::Config, "{\"junk\":\"\\ud800\",\"install_dir\":\"/x\"}", "/x none"},
    {Record::Config, "{\"junk\":[1 2]}", "error: expected `,` or `]` at line 1 column 12"},

    // A record read straight from the document: array form.
    {Record::Config, "[\"/x\",null]", "/x none"},
    {Record::Config, " [ \"/x\" , \"u\" ] ", "/x u"},
    {Record::Config, "[\"/x\"]",
     "error: invalid length 1, expected struct Config with 2 elements at line 1 column 6"},
    {Record::Config, "[]",
     "error: invalid length 0, expected struct Config with 2 elements at line 1 column 2"},
    {Record::Config, "[\"/x\",null,3]", "error: trailing characters at line 1 column 12"},
    {Record::Config, "[\"/x\",null,]", "error: trailing comma at line 1 column 12"},
    {Record::Config, "[\"/x\",null", "error: EOF while parsing a list at line 1 column 10"},

    // Internally tagged enum inside a record; `tvx_version` starts at column 16.
    {Record::Manifest, manifest_with("{\"type\":\"tag\",\"tag\":\"v1\"}"), "tag:v1 none u n/1"},
    {Record::Manifest, manifest_with("{\"tag\":\"v1\",\"type\":\"tag\"}"), "tag:v1 none u n/1"},
    {Record::Manifest, manifest_with("{\"type\":\"tag\",\"sha\":\"x\",\"tag\":\"v1\",\"branch_name\":[1]}"),
     "tag:v1 none u n/1"},
    {Record::Manifest, manifest_with("{\"branch_name\":\"main\",\"type\":\"branch\",\"commit_sha\":\"abc\"}"),
     "branch:abc:main none u n/1"},
    {Record::Manifest, manifest_with("{\"type\":\"Tag\",\"tag\":\"v1\"}"),
     "error: unknown variant `Tag`, expected one of `tag`, `branch`, `commit` at line 1 column 28"},
    {Record::Manifest, manifest_with("{\"tag\":\"v1\"}"), "error: missing field `type` at line 1 column 27"},
    {Record::Manifest, manifest_with("{\"type\":\"tag\",\"type\":\"tag\",\"tag\":\"v\"}"),
     "error: duplicate field `type` at line 1 column 35"},
    {Record::Manifest, manifest_with("{\"type\":5,\"tag\":\"v\"}"),
     "error: invalid type: integer `5`, expected variant identifier at line 1 column 25"},
    {Record::Manifest, manifest_with("{\"type\":\"branch\",\"branch_name\":\"main\"}"),
     "error: missing field `commit_sha` at line 1 column 53"},
    {Record::Manifest, manifest_with("{\"type\":\"branch\"}"),
     "error: missing field `commit_sha` at line 1 column 32"},
    {Record::Manifest, manifest_with("{\"type\":\"tag\",\"tag\":5}"),
     "error: invalid type: integer `5`, expected a string at line 1 column 37"},
    {Record::Manifest, manifest_with("{\"type\":\"tag\",\"tag\":\"a\",\"tag\":\"b\"}"),
     "error: duplicate field `tag` at line 1 column 44"},
    // Held values are checked whole while the tag is looked for.
    {Record::Manifest, manifest_with("{\"type\":\"tag\",\"tag\":\"v\",\"x\":[1,]}"),
     "error: trailing comma at line 1 column 47"},
    {Record::Manifest, manifest_with("5"),
     "error: invalid type: integer `5`, expected internally tagged enum TvxVersion at line 1 column 17"},
    {Record::Manifest, manifest_with("\"x\""),
     "error: invalid type: string \"x\", expected internally tagged enum TvxVersion at line 1 column 18"},
    {Record::Manifest, manifest_with("[\"tag\",\"v1\"]"), "tag:v1 none u n/1"},
    {Record::Manifest, manifest_with("[\"branch\",\"abc\",\"main\"]"), "branch:abc:main none u n/1"},
    {Record::Manifest, manifest_with("[\"tag\"]"),
     "error: invalid length 0, expected struct variant TvxVersion::Tag with 1 element at line 1 column 22"},
    {Record::Manifest, manifest_with("[\"branch\",\"abc\"]"),
     "error: invalid length 1, expected struct variant TvxVersion::Branch with 2 elements at line 1 column "
     "31"},
    {Record::Manifest, manifest_with("[\"commit\"]"),
     "error: invalid length 0, expected struct variant TvxVersion::Commit with 1 element at line 1 column "
     "25"},
    {Record::Manifest, manifest_with("[\"tag\",\"v1\",\"extra\"]"),
     "error: invalid length 2, expected 1 element in sequence at line 1 column 35"},
    {Record::Manifest, manifest_with("[\"branch\",\"a\",\"b\",\"c\"]"),
     "error: invalid length 3, expected 2 elements in sequence at line 1 column 37"},
    {Record::Manifest, manifest_with("[]"), "error: missing field `type` at line 1 column 17"},
    {Record::Manifest, manifest_with("[5]"),
     "error: invalid type: integer `5`, expected variant identifier at line 1 column 18"},
    {Record::Manifest, manifest_with("[\"tag\", 5]"),
     "error: invalid type: integer `5`, expected a string at line 1 column 25"},
    // The manifest itself.
    {Record::Manifest, "[[\"tag\",\"v1\"],\"\",\"u\",[\"n\",\"1\"]]", "tag:v1 [] u n/1"},
    {Record::Manifest, "[[\"tag\",\"v1\"],null,\"u\"]",
     "error: invalid length 3, expected struct Manifest with 4 elements at line 1 column 23"},
    {Record::Manifest, "[[\"tag\",\"v1\"],null,\"u\",[\"n\",\"1\"],5]",
     "error: trailing characters at line 1 column 34"},
    // A record nested straight in the document is refused extra elements as the top level is.
    {Record::Manifest, "[[\"tag\",\"v1\"],null,\"u\",[\"n\",\"1\",\"2\"]]",
     "error: trailing characters at line 1 column 33"},
    {Record::Manifest, "[[\"tag\",\"v1\"],null,\"u\",[\"n\"]]",
     "error: invalid length 1, expected struct Bundler with 2 elements at line 1 column 28"},
    {Record::Manifest,
     "{\"tvx_version\":{\"type\":\"tag\",\"tag\":\"v\"},\"toolchain_bundler\":[\"n\",\"1\"]}",
     "error: missing field `tvx_repo_url` at line 1 column 70"},
    {Record::Manifest, "true",
     "error: invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},

    // Tagged variants carrying records, a path list and a unit enum; the variable starts at column 14.
    {Record::Environment, "{\"env_vars\":[]}", ""},
    {Record::Environment, "{}", "error: missing field `env_vars` at line 1 column 2"},
    {Record::Environment, "{\"env_vars\":[],\"env_vars\":[]}",
     "error: duplicate field `env_vars` at line 1 column 25"},
    {Record::Environment, "{\"env_vars\":5}",
     "error: invalid type: integer `5`, expected a sequence at line 1 column 14"},
    {Record::Environment, "[[]]", ""},
    {Record::Environment, "[]",
     "error: invalid length 0, expected struct Environment with 1 element at line 1 column 2"},
    {Record::Environment, "[[],1]", "error: trailing characters at line 1 column 5"},
    {Record::Environment, "{\"env_vars\":[],\"x\":1} 2", "error: trailing characters at line 1 column 23"},
    {Record::Environment,
     environment_with(
         "{\"key\":\"PATH\",\"values\":[\"bin\",\"lib\"],\"existing_value_treatment\":\"prepend_to\","
         "\"comment\":{},\"type\":\"relative_paths\"}"),
     "(PATH<bin><lib>prepend_to)"},
    {Record::Environment, environment_with("{\"type\":\"string\",\"key\":\"A\",\"value\":\"1\"}"), "(A=1)"},
    {Record::Environment, environment_with("[\"string\",\"A\",\"1\"]"), "(A=1)"},
    {Record::Environment, environment_with("[\"relative_paths\",\"P\",[\"bin\"],\"overwrite\"]"),
     "(P<bin>overwrite)"},
    {Record::Environment, environment_with("[\"string\",\"A\"]"),
     "error: invalid length 1, expected struct ValueVariable with 2 elements at line 1 column 27"},
    {Record::Environment, environment_with("[\"relative_paths\",\"P\",[]]"),
     "error: invalid length 2, expected struct PathsVariable with 3 elements at line 1 column 38"},
    {Record::Environment, environment_with("[\"string\",\"A\",\"1\",\"2\"]"),
     "error: invalid length 3, expected 2 elements in sequence at line 1 column 35"},
    {Record::Environment, environment_with("{\"type\":\"path\",\"key\":\"A\"}"),
     "error: unknown variant `path`, expected `string` or `relative_paths` at line 1 column 27"},
    {Record::Environment, environment_with("{\"key\":\"A\",\"value\":\"1\"}"),
     "error: missing field `type` at line 1 column 36"},
    {Record::Environment, environment_with("{\"type\":\"string\"}"),
     "error: missing field `key` at line 1 column 30"},
    {Record::Environment, environment_with("{\"type\":\"relative_paths\",\"key\":\"P\",\"values\":[]}"),
     "error: missing field `existing_value_treatment` at line 1 column 60"},
    {Record::Environment, environment_with("5"),
     "error: invalid type: integer `5`, expected internally tagged enum EnvironmentVariable at line 1 column "
     "15"},
    {Record::Environment, environment_with("{\"type\":\"string\",\"key\":1,\"value\":\"1\"}"),
     "error: invalid type: integer `1`, expected a string at line 1 column 38"},
    {Record::Environment, environment_with("{\"type\":\"relative_paths\",\"key\":\"P\",\"values\":\"bin\"}"),
     "error: invalid type: string \"bin\", expected a sequence at line 1 column 62"},
    {Record::Environment, environment_with("{\"type\":\"relative_paths\",\"key\":\"P\",\"values\":[1]}"),
     "error: invalid type: integer `1`, expected path string at line 1 column 60"},
    {Record::Environment, treatment("{\"prepend_to\":null}"), "(Pprepend_to)"},
    {Record::Environment, treatment("{\"overwrite\":{}}"), "(Poverwrite)"},
    {Record::Environment, treatment("\"Prepend_To\""),
     "error: unknown variant `Prepend_To`, expected `overwrite` or `prepend_to` at line 1 column 99"},
    {Record::Environment, treatment("{\"Overwrite\":null}"),
     "error: unknown variant `Overwrite`, expected `overwrite` or `prepend_to` at line 1 column 105"},
    {Record::Environment, treatment("{}"),
     "error: invalid value: map, expected map with a single key at line 1 column 89"},
    {Record::Environment, treatment("{\"overwrite\":null,\"prepend_to\":null}"),
     "error: invalid value: map, expected map with a single key at line 1 column 117"},
    {Record::Environment, treatment("{\"prepend_to\":5}"),
     "error: invalid type: integer `5`, expected unit at line 1 column 103"},
    {Record::Environment, treatment("{\"prepend_to\":{\"a\":1}}"),
     "error: invalid type: map, expected unit at line 1 column 102"},
    {Record::Environment, treatment("5"),
     "error: invalid type: integer `5`, expected string or map at line 1 column 89"},
    {Record::Environment, treatment("[\"overwrite\"]"),
     "error: invalid type: sequence, expected string or map at line 1 column 88"},
    // Inside a held variant, a nested record given as an array with extra elements is an invalid length.
    {Record::Environment, environment_with("[\"relative_paths\",\"P\",[],\"overwrite\",\"x\"]"),
     "error: invalid length 4, expected 3 elements in sequence at line 1 column 54"},
};

TEST(JsonReader, TableOfInputsAndMessages) {
  for (const Case& c : kCases)
    EXPECT_EQ(run(c.record, c.text), c.expected) << c.text;
}

std::string outcome(const Result<std::uint8_t>& r) {
  return r ? std::to_string(*r) : summary_of_error(r.error());
}

TEST(JsonReader, SmallUnsignedIntegers) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "0"},
      {" 255 ", "255"},
      {"256", "error: invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", "error: invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"1.0", "error: invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
      {"1e2", "error: invalid type: floating point `100.0`, expected u8 at line 1 column 3"},
      {"\"1\"", "error: invalid type: string \"1\", expected u8 at line 1 column 3"},
      {"[1]", "error: invalid type: sequence, expected u8 at line 1 column 1"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(outcome(read_document(text, [](Reader& r) { return r.read_u8(); })), expected) << text;
}

TEST(JsonReader, CallersMessagesTakeThePlaceOfTheReader) {
  Reader r("{\"schema\": 2}");
  ASSERT_TRUE(r.begin_object("struct Entry").has_value());
  ASSERT_EQ(r.next_key().value(), "schema");
  ASSERT_EQ(r.read_u8().value(), 2);
  EXPECT_EQ(r.error("invalid schema version: 2").message(), "invalid schema version: 2 at line 1 column 13");
  EXPECT_EQ(r.position(), (Position{1, 13}));
}

// The place of `offset` counted from the start of `text`, as a message names it.
Position counted_place(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_line_feed = before.rfind('\n');
  return Position{
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
      last_line_feed == std::string_view::npos ? before.size() : before.size() - last_line_feed - 1};
}

TEST(JsonReader, PlacesAreCountedLinesWhateverTheOrderOfTheQuestions) {
  // Lines of every length around the reader's blocks of counted text: none for a long while, line feeds
  // in a row, one just before and just after a block's end.
  std::string text(3000, ' ');
  text += "\n\n\n";
  for (std::size_t length : {0, 1, 7, 1022, 1023, 1024, 1025, 2047, 4100, 3})
    text += std::string(length, 'x') + "\n";
  text += std::string(500, 'y');
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset <= text.size() + 2; ++offset)
    offsets.push_back(offset);
  std::vector<std::size_t> backwards(offsets.rbegin(), offsets.rend());
  // Far apart, back and forth: each offset after one from the other end of the text.
  std::vector<std::size_t> zigzag;
  for (std::size_t i = 0; i < offsets.size(); ++i)
    zigzag.push_back(i % 2 == 0 ? offsets[i / 2] : offsets[offsets.size() - 1 - i / 2]);
  for (const auto& order : {offsets, backwards, zigzag}) {
    const Reader reader(text);
    for (const std::size_t offset : order)
      ASSERT_EQ(reader.position_of(Mark{offset}), counted_place(text, offset)) << offset;
  }
}

TEST(JsonReader, ErrorKindsTellTheEndOfTheTextFromBadData) {
  EXPECT_EQ(read_document("[1,", read_any).error().kind(), ErrorKind::UnexpectedEof);
  EXPECT_EQ(read_document("[1,]", read_any).error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(read_document("{}", read_config).error().kind(), ErrorKind::InvalidData);
}

TEST(JsonReader, HeldValuesAreReadAgainWithPlacesInTheDocument) {
  Reader r("{\"a\": [1, 2] ,\n \"b\": 3}");
  ASSERT_TRUE(r.begin_object("map").has_value());
  ASSERT_EQ(r.next_key().value(), "a");
  const RawValue a = r.capture_value().value();
  EXPECT_EQ(r.reread(a).read_value().value(), nlohmann::json::parse("[1, 2]"));
  ASSERT_EQ(r.next_key().value(), "b");
  const RawValue b = r.capture_value().value();
  EXPECT_EQ(r.reread(b).read_value().value(), 3);
  EXPECT_FALSE(r.next_key().value().has_value());
  EXPECT_TRUE(r.finish().has_value());

  Reader again = r.reread(a);
  EXPECT_EQ(again.mode(), Mode::Held);
  EXPECT_EQ(again.read_string().error().message(),
            "invalid type: sequence, expected a string at line 1 column 7");
  EXPECT_EQ(r.reread(b).read_string().error().message(),
            "invalid type: integer `3`, expected a string at line 2 column 8");
}

// Where passing over the value at the start of `text` stopped, or its error.
std::string skipped(std::string_view text) {
  Reader r(text);
  const Result<void> skip = r.skip_value();
  if (!skip)
    return summary_of_error(skip.error());
  const Position p = r.position();
  return "line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += "{\"a\":";
  return text + "0" + std::string(depth, '}');
}

TEST(JsonReader, PassingOverAValueChecksItsSyntaxOnly) {
  const std::pair<std::string, std::string> cases[] = {
      // Nothing after the value is looked at but the byte that ends a number.
      {"{} ]", "line 1 column 2"},
      {"1 x", "line 1 column 2"},
      {"\"a\"x", "line 1 column 3"},
      {" \n\t[ \r\n{ \"a\" \t: [ 1 , \"x\" ] , \"b\"\n:null } , true ]  ", "line 4 column 16"},
      {"{\"k\":[[],{}],\"l\":{\"m\":[null,false]}}", "line 1 column 36"},
      // Passing over holds no stack per level, so that it takes any depth, unlike reading a value.
      {nested(127), "line 1 column 254"},
      {nested(128), "line 1 column 256"},
      {nested(100000), "line 1 column 200000"},
      {nested_objects(200), "line 1 column 1201"},
      {std::string(100000, '['), "error: EOF while parsing a list at line 1 column 100000"},
      // Neither the text of strings nor the range of numbers is checked.
      {"[\"\xFF\",\"\\ud800\",\"\\udc00x\",1e400,-18446744073709551617]", "line 1 column 52"},
      // Arrays.
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"[1", "error: EOF while parsing a list at line 1 column 2"},
      {"[1,", "error: EOF while parsing a value at line 1 column 3"},
      {"[1,]", "error: expected value at line 1 column 4"},
      {"[,1]", "error: expected value at line 1 column 2"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[1}", "error: expected `,` or `]` at line 1 column 3"},
      {"[}", "error: expected value at line 1 column 2"},
      // Objects.
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "error: EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "error: EOF while parsing an object at line 1 column 7"},
      {"{\"a\":1,}", "error: key must be a string at line 1 column 8"},
      {"{,}", "error: key must be a string at line 1 column 2"},
      {"{1:2}", "error: key must be a string at line 1 column 2"},
      {"{\"a\":}", "error: expected value at line 1 column 6"},
      {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"{\"a\",1}", "error: expected `:` at line 1 column 5"},
      {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1]", "error: expected `,` or `}` at line 1 column 7"},
      {"{]", "error: key must be a string at line 1 column 2"},
      {"[{\"a\":[1}]", "error: expected `,` or `]` at line 1 column 9"},
      {"{\"a\":\"b", "error: EOF while parsing a string at line 1 column 7"},
      {"{\"a\":\"b}", "error: EOF while parsing a string at line 1 column 8"},
      {"{\"a", "error: EOF while parsing a string at line 1 column 3"},
      {"{\"a\x01\":1}",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"{\"\\q\":1}", "error: invalid escape at line 1 column 4"},
      {"{\"a\":\"\\u12x\"}", "error: invalid escape at line 1 column 11"},
      // Scalars; a missing digit is an invalid number even at the end of the text.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"x", "error: expected value at line 1 column 1"},
      {"[nul]", "error: expected ident at line 1 column 5"},
      {"[tru", "error: EOF while parsing a value at line 1 column 4"},
      {"[01]", "error: invalid number at line 1 column 3"},
      {"[-]", "error: invalid number at line 1 column 3"},
      {"1.", "error: invalid number at line 1 column 2"},
      {"[1e+]", "error: invalid number at line 1 column 5"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(skipped(text), expected) << text.substr(0, 80);
}

TEST(JsonReader, KindsAndScalars) {
  const std::pair<std::string_view, Kind> kinds[] = {{" null", Kind::Null}, {"true", Kind::Bool},
                                                     {"-1", Kind::Number},  {"\"\"", Kind::String},
                                                     {"[]", Kind::Array},   {"{}", Kind::Object}};
  for (const auto& [text, kind] : kinds)
    EXPECT_EQ(Reader(text).peek_kind().value(), kind) << text;
  EXPECT_EQ(Reader("x").peek_kind().error().message(), "expected value at line 1 column 1");

  Reader r("[true, false, null, 7]");
  ASSERT_TRUE(r.begin_array("a sequence").has_value());
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_value().value(), true);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_FALSE(r.take_null().value());  // leaves a value that is not null to the next read
  EXPECT_EQ(r.read_value().value(), false);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_TRUE(r.take_null().value());
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_string().error().message(),
            "invalid type: integer `7`, expected a string at line 1 column 22");
}

TEST(JsonReader, MessageTexts) {
  const std::string_view one[] = {"a"};
  EXPECT_EQ(unknown_variant_message("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant_message("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(with_elements("struct X", 1), "struct X with 1 element");
  EXPECT_EQ(elements_in_sequence(0), "0 elements in sequence");
  EXPECT_EQ(describe_value(nlohmann::json::parse(R"([{"a":"b\"c"}, -1, 2.5, false])")), "sequence");
  EXPECT_EQ(describe_value(nlohmann::json::parse(R"("b\"c")")), "string \"b\\\"c\"");
  EXPECT_EQ(describe_value(nlohmann::json::parse("-1")), "integer `-1`");
  EXPECT_EQ(describe_value(nullptr), "null");
}

}  // namespace
}  // namespace quendal::json_reader
