/*
 * Reads JSON into records and enums whose layout is given as data: a shape lists the fields or
 * variants, and a callback reads the value of the field whose index it is handed. Records come as
 * maps, matched by key, or as arrays, matched by position. A tagged enum is read in two passes,
 * since its tag may stand after its content: the other values are captured raw and reread once the
 * variant is known. Reading stops at the first failure, when earlier fields have already gone
 * through the callback.
 */
#include <algorithm>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/records.hpp>
#include <vector>

namespace quendal::json_reader {
namespace {

std::optional<std::size_t> find_field(const StructShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].name == key)
      return i;
  return std::nullopt;
}

// `seen` must hold one mark for each field of the shape. With several fields missing, the first in
// shape order is named.
Result<void> check_required(const Reader& reader, const StructShape& shape, const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (!seen[i] && shape.fields[i].presence == Presence::Required)
      return fail(reader.error(missing_field_message(shape.fields[i].name)));
  return {};
}

Error too_short(const Reader& reader, std::size_t length, const StructShape& shape) {
  return reader.error(invalid_length_message(length, with_elements(shape.expecting, shape.fields.size())));
}

std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

}  // namespace

Result<void> read_struct(Reader& reader, const StructShape& shape, FieldReader read_field) {
  const Kind kind = QTRY(reader.peek_kind());
  if (kind == Kind::Object) {
    QTRY(reader.begin_object(shape.expecting));
    std::vector<bool> seen(shape.fields.size());
    while (true) {
      const std::optional<std::string> key = QTRY(reader.next_key());
      if (!key)
        break;
      const auto index = find_field(shape, *key);
      if (!index) {
        QTRY(reader.skip_value());
        continue;
      }
      if (seen[*index])
        return fail(reader.error(duplicate_field_message(*key)));
      seen[*index] = true;
      // The callback has to take the value off the reader, as the loop goes straight on to the
      // next key.
      QTRY(read_field(reader, *index));
    }
    return check_required(reader, shape, seen);
  }
  if (kind == Kind::Array) {
    QTRY(reader.begin_array(shape.expecting));
    // Presence is not consulted in the array form: without keys, a left-out element would shift
    // the later ones, so optional fields need an element too.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (!QTRY(reader.next_element()))
        return fail(too_short(reader, i, shape));
      QTRY(read_field(reader, i));
    }
    return reader.end_record_array(shape.fields.size());
  }
  return fail(reader.invalid_type(shape.expecting));
}

// Works as the map branch of `read_struct`, on entries already taken from the text. `reader` has
// moved on by then, so a duplicate is reported at the mark kept behind its key.
Result<void> read_struct_entries(const Reader& reader, std::span<const HeldEntry> entries,
                                 const StructShape& shape, FieldReader read_field) {
  std::vector<bool> seen(shape.fields.size());
  for (const HeldEntry& entry : entries) {
    const auto index = find_field(shape, entry.key);
    if (!index)
      continue;
    if (seen[*index])
      return fail(reader.error_at(entry.key_end, duplicate_field_message(entry.key)));
    seen[*index] = true;
    Reader value = reader.reread(entry.value);
    QTRY(read_field(value, *index));
  }
  return check_required(reader, shape, seen);
}

Result<void> read_struct_elements(const Reader& reader, std::span<const RawValue> elements,
                                  const StructShape& shape, FieldReader read_field) {
  const std::size_t count = shape.fields.size();
  // An error inside an earlier element comes before one about the length. With two fields and
  // three elements, both fields are read and then the length 3 is refused.
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= elements.size())
      return fail(too_short(reader, i, shape));
    Reader value = reader.reread(elements[i]);
    QTRY(read_field(value, i));
  }
  if (elements.size() > count)
    return fail(reader.error(invalid_length_message(elements.size(), elements_in_sequence(count))));
  return {};
}

Result<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> variants) {
  const std::string name = QTRY(reader.read_string("variant identifier"));
  if (const auto index = find_name(variants, name))
    return *index;
  return fail(reader.error(unknown_variant_message(name, variants)));
}

Result<std::size_t> read_tagged_enum(Reader& reader, const TaggedEnumShape& shape,
                                     VariantFieldReader read_field) {
  // Positions in `tags` match those in `shape.variants`, so the index of a name found here selects
  // the variant's content below.
  std::vector<std::string_view> tags;
  for (const VariantShape& variant : shape.variants)
    tags.push_back(variant.tag);

  const Kind kind = QTRY(reader.peek_kind());
  if (kind == Kind::Object) {
    QTRY(reader.begin_object(shape.expecting));
    std::optional<std::size_t> variant;
    std::vector<HeldEntry> held;
    while (true) {
      std::optional<std::string> key = QTRY(reader.next_key());
      if (!key)
        break;
      if (*key == shape.tag_key) {
        if (variant)
          return fail(reader.error(duplicate_field_message(shape.tag_key)));
        variant = QTRY(read_variant_name(reader, tags));
        continue;
      }
      // The mark has to be taken before the value is captured, or a later duplicate error would
      // point behind the value instead of behind the key.
      const Mark key_end = reader.mark();
      const RawValue value = QTRY(reader.capture_value());
      // Unknown and repeated keys are held too, because the variant decides which fields count and
      // the tag may still follow.
      held.push_back({std::move(*key), key_end, value});
    }
    if (!variant)
      return fail(reader.error(missing_field_message(shape.tag_key)));
    const std::size_t v = *variant;
    QTRY(read_struct_entries(reader, held, shape.variants[v].content,
                             [&](Reader& r, std::size_t field) { return read_field(r, v, field); }));
    return v;
  }
  if (kind == Kind::Array) {
    QTRY(reader.begin_array(shape.expecting));
    if (!QTRY(reader.next_element()))
      return fail(reader.error(missing_field_message(shape.tag_key)));
    const std::size_t v = QTRY(read_variant_name(reader, tags));
    // Only the elements after the tag are collected, so a length error does not count the tag: a
    // lone tag for a one-field variant is reported as length 0.
    std::vector<RawValue> rest;
    while (QTRY(reader.next_element()))
      rest.push_back(QTRY(reader.capture_value()));
    QTRY(read_struct_elements(reader, rest, shape.variants[v].content,
                              [&](Reader& r, std::size_t field) { return read_field(r, v, field); }));
    return v;
  }
  return fail(reader.invalid_type(shape.expecting));
}

Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> variants) {
  const Kind kind = QTRY(reader.peek_kind());
  if (kind == Kind::String)
    return read_variant_name(reader, variants);
  if (kind != Kind::Object)
    return fail(reader.invalid_type("string or map"));

  constexpr std::string_view kSingleKey = "map with a single key";
  QTRY(reader.begin_object("string or map"));
  const std::optional<std::string> name = QTRY(reader.next_key());
  if (!name)
    return fail(reader.error(invalid_value_message("map", kSingleKey)));
  // The value is kept raw until the map is known to end after it, so a second key is reported
  // before an unknown name or an unsuitable value.
  const RawValue value = QTRY(reader.capture_value());
  if (QTRY(reader.next_key()))
    return fail(reader.error(invalid_value_message("map", kSingleKey)));
  const auto index = find_name(variants, *name);
  if (!index)
    return fail(reader.error(unknown_variant_message(*name, variants)));

  // The value under the name carries nothing: null, or a map without entries.
  Reader unit = reader.reread(value);
  const Kind value_kind = QTRY(unit.peek_kind());
  if (value_kind == Kind::Null)
    return *index;
  if (value_kind == Kind::Object) {
    // A second reader looks inside the map, leaving `unit` at the start of the value for the type
    // error below.
    Reader probe = reader.reread(value);
    QTRY(probe.begin_object("unit"));
    if (!QTRY(probe.next_key()))
      return *index;
  }
  return fail(unit.invalid_type("unit"));
}

Result<std::string> read_path_string(Reader& reader, std::string_view expected) {
  std::string text = QTRY(reader.read_string(expected));
  if (text.find('\0') != std::string::npos)
    return fail(reader.error(invalid_value_message(describe_string(text), "a path without NUL bytes")));
  return text;
}

Result<void> read_string_into(Reader& reader, std::string& out) {
  out = QTRY(reader.read_string());
  return {};
}

}  // namespace quendal::json_reader
