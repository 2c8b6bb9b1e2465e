// The texts of the strict JSON reader's messages, without the position that the reader appends; also for
// records read from JSON values, whose errors have no position.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace quendal::json_reader {

// How a value that was not expected is named in a message ("unexpected"): `string "a\"b"` (debug form),
// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe_string(std::string_view value);
std::string describe_integer(std::uint64_t value);
std::string describe_integer(std::int64_t value);
std::string describe_float(double value);
std::string describe_bool(bool value);
// Any JSON value, named as above.
std::string describe_value(const nlohmann::json& value);

// "invalid type: {unexpected}, expected {expected}".
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}".
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
// "invalid length {length}, expected {expected}".
std::string invalid_length_message(std::size_t length, std::string_view expected);
// "missing field `{field}`".
std::string missing_field_message(std::string_view field);
// "duplicate field `{field}`".
std::string duplicate_field_message(std::string_view field);
// "unknown variant `{value}`, expected ..." listing `variants`: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view value, std::span<const std::string_view> variants);

// "{what} with {count} element" or "... elements": the expectation of a record given as an array that is
// too short, e.g. "struct VersionInfo with 8 elements".
std::string with_elements(std::string_view what, std::size_t count);
// "{count} element in sequence" or "... elements in sequence": the expectation of a held record given as
// an array that is too long.
std::string elements_in_sequence(std::size_t count);

}  // namespace quendal::json_reader
