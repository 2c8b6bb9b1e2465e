/*
 * Builds the texts of JSON errors, without a position; the reader adds that. The describe
 * functions name the value that was found, and their result is passed as `unexpected` to a message
 * function, whose `expected` part comes from the caller. For example, describe_bool(true) with
 * "u8" expected leads to "invalid type: boolean `true`, expected u8".
 */
#include <fmt/format.h>

#include <quendal/common/debug_text.hpp>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_text.hpp>

namespace quendal::json_reader {

std::string describe_string(std::string_view value) {
  return "string " + debug_text::quoted(value);
}

std::string describe_integer(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_integer(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_float(double value) {
  return fmt::format("floating point `{}`", json_text::format_float(value));
}

std::string describe_bool(bool value) {
  return fmt::format("boolean `{}`", value);
}

std::string describe_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::boolean:
      return describe_bool(value.get<bool>());
    // The library keeps unsigned and signed integers apart, and each is read with its own type, so
    // a value above the signed 64-bit range is not wrapped.
    case Type::number_unsigned:
      return describe_integer(value.get<std::uint64_t>());
    case Type::number_integer:
      return describe_integer(value.get<std::int64_t>());
    case Type::number_float:
      return describe_float(value.get<double>());
    case Type::string:
      return describe_string(value.get_ref<const std::string&>());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::null:
    case Type::discarded:
    case Type::binary:
      break;
  }
  // Binary and discarded values have no JSON text form and are described like null.
  return "null";
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

// For a value of the right type that is not allowed, such as 300 where read_unsigned() takes at
// most 255.
std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_message(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field_message(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string unknown_variant_message(std::string_view value, std::span<const std::string_view> variants) {
  // The wording follows the count: two variants give "`a` or `b`", three give "one of `a`, `b`,
  // `c`". An empty list is handled first, as there is nothing to name.
  if (variants.empty())
    return fmt::format("unknown variant `{}`, there are no variants", value);
  std::string list;
  if (variants.size() == 1) {
    list = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    list = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i)
      list += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
  }
  return fmt::format("unknown variant `{}`, expected {}", value, list);
}

std::string with_elements(std::string_view what, std::size_t count) {
  // Only a count of one takes the singular, so zero gives "0 elements".
  return fmt::format("{} with {} element{}", what, count, count == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

}  // namespace quendal::json_reader
