// Typed records on the strict JSON reader: structs (an object of named fields, or an array of the fields
// in declared order), internally tagged enums, unit enums given as a name or a one-key map, whole documents.
#pragma once

#include <functional>
#include <quendal/common/json_reader/reader.hpp>
#include <span>
#include <type_traits>

namespace quendal::json_reader {

// A callable passed down without being stored or copied (the caller's lambda outlives the call).
template <class Signature>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  // Refers to `f`, which must outlive this reference (a lambda passed as the argument of a call does).
  template <class F>
  FunctionRef(const F& f) noexcept requires std::is_invocable_r_v<R, const F&, A...>
      : object_(static_cast<const void*>(std::addressof(f))), call_([](const void* object, A... args) -> R {
        return std::invoke(*static_cast<const F*>(object), std::forward<A>(args)...);
      }) {}

  R operator()(A... args) const { return call_(object_, std::forward<A>(args)...); }

 private:
  const void* object_;
  R (*call_)(const void*, A...);
};

enum class Presence { Required, Optional };

// A field of a record: its key, and whether the record may lack it. An optional field's reader takes
// care of null itself (`Reader::take_null`).
struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
};

// A record read by `read_struct`: its expectation text (e.g. "struct VersionInfo", "struct variant
// TvxVersion::Tag") and its fields in declared order.
struct StructShape {
  std::string_view expecting;
  std::span<const Field> fields;
};

// Reads the value of field number `field` from the reader given, into the caller's record.
using FieldReader = FunctionRef<Result<void>(Reader&, std::size_t field)>;

// Reads a record given as an object (keys matched exactly; other keys skipped whatever their value; a
// field given twice fails at its key; at the end, the first missing required field in declared order
// fails) or as an array of all its fields in declared order ("invalid length N, expected {expecting} with K
// elements" when short; extra elements by `Reader::end_record_array`). Any other value fails as an
// invalid type expecting `shape.expecting`.
Result<void> read_struct(Reader& reader, const StructShape& shape, FieldReader read_field);

// An object entry held for reading later, e.g. until the object's tag is known.
struct HeldEntry {
  std::string key;
  Mark key_end;  // where a repeated field is reported
  RawValue value;
};

// Reads the object form of `shape` from entries held by `reader` (their values read again in held mode).
// A missing field is reported at `reader`'s current place, which should be just past the object.
Result<void> read_struct_entries(const Reader& reader, std::span<const HeldEntry> entries,
                                 const StructShape& shape, FieldReader read_field);

// Reads the array form of `shape` from elements held by `reader`, in held mode: too few elements fail with
// "invalid length N, expected {expecting} with K elements", too many with "invalid length N, expected K
// elements in sequence", both at `reader`'s current place.
Result<void> read_struct_elements(const Reader& reader, std::span<const RawValue> elements,
                                  const StructShape& shape, FieldReader read_field);

// Reads a string naming one of `variants` (compared exactly) and gives its index. A string that names none
// fails with "unknown variant"; any other value as an invalid type expecting "variant identifier".
Result<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> variants);

// A variant of an internally tagged enum: its tag value and the record it carries.
struct VariantShape {
  std::string_view tag;
  StructShape content;
};

// An internally tagged enum: the expectation text (e.g. "internally tagged enum TvxVersion"), the tag's key
// (e.g. "type") and the variants in declared order.
struct TaggedEnumShape {
  std::string_view expecting;
  std::string_view tag_key;
  std::span<const VariantShape> variants;
};

// Reads field number `field` of variant number `variant` from the reader given.
using VariantFieldReader = FunctionRef<Result<void>(Reader&, std::size_t variant, std::size_t field)>;

// Reads an internally tagged enum and gives the variant's index. As an object, the tag may stand anywhere:
// a repeated tag fails at its key, a missing one at the end of the object, and the other entries are held
// and then read as the variant's record (`read_struct_entries`). As an array, the first element is the tag
// and the others are the record's fields (`read_struct_elements`); an empty array lacks the tag.
Result<std::size_t> read_tagged_enum(Reader& reader, const TaggedEnumShape& shape,
                                     VariantFieldReader read_field);

// Reads an enum of unit variants given as a variant's name, or as a map whose single key is the name and
// whose value is null or an empty map, and gives the variant's index. Maps of another size fail with
// "invalid value: map, expected map with a single key"; other values as an invalid type expecting "string or
// map"; another value under the key as an invalid type expecting "unit".
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> variants);

// Reads a string that names a path (`expected` is "path string" in messages). A NUL byte would cut the
// path short where it reaches the file system and name another file, so one fails with "invalid value:
// string ..., expected a path without NUL bytes" at the end of the string.
Result<std::string> read_path_string(Reader& reader, std::string_view expected = "path string");

// Reads a string into `out`, for the readers of fields that fill a record's members in place.
Result<void> read_string_into(Reader& reader, std::string& out);

// Reads `text` as one whole document with `read` (called with a reader at its start), then allows only
// white space (space, tab, CR, LF) after the value.
template <class F>
auto read_document(std::string_view text, F&& read) -> std::invoke_result_t<F&, Reader&> {
  Reader reader(text);
  auto result = read(reader);
  if (!result)
    return result;
  if (auto end = reader.finish(); !end)
    return std::unexpected(std::move(end).error());
  return result;
}

}  // namespace quendal::json_reader
