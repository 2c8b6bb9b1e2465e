// Options records bound to the command-line model. Each field of a record is declared once, beside the
// argument that fills it; the argument's id, its place in the record's group and the reading of the parse
// results into the field all follow from that one binding, so the declaration and the reader cannot
// disagree.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quendal::cli_bind {

namespace detail {

enum class Shape { Switch, Optional, OptionalValue, List, Always };

// How a field of type `T` is read, and the type of the values its argument converts to.
template <class T>
struct FieldShape {
  static constexpr Shape shape = Shape::Always;
  using Value = T;
};
template <>
struct FieldShape<bool> {
  static constexpr Shape shape = Shape::Switch;
  using Value = bool;
};
template <class T>
struct FieldShape<std::optional<T>> {
  static constexpr Shape shape = Shape::Optional;
  using Value = T;
};
template <class T>
struct FieldShape<std::optional<std::optional<T>>> {
  static constexpr Shape shape = Shape::OptionalValue;
  using Value = T;
};
template <class T>
struct FieldShape<std::vector<T>> {
  static constexpr Shape shape = Shape::List;
  using Value = T;
};

}  // namespace detail

// The arguments that fill one record, in declaration order. The record's field types choose how each
// argument takes its values and how it is read:
//   bool                          a switch, true when given;
//   std::optional<std::optional<T>> zero or one value: absent, given bare, or given with a value;
//   std::optional<T>              one value, absent when not given;
//   std::vector<T>                every value, one per occurrence (a positional: every remaining word);
//   T                             one value that is always there: required unless it has a default.
// A value is a text (`std::string`), a path (`std::filesystem::path`, which must not be empty) or the
// result of the conversion given with the field.
template <class Record>
class Fields {
 public:
  // `group` names the record's own group and gives its rules. Its members are the record's own
  // arguments; a record that flattens another one gets a group without members, which constrains
  // nothing.
  explicit Fields(cli_model::ArgGroup group) : group_(std::move(group)) {}

  // `member` filled by `arg`, with the model's own conversion (a text or a path).
  template <class T>
  Fields& field(T Record::*member, cli_model::Arg arg) {
    using Value = typename detail::FieldShape<T>::Value;
    static_assert(std::is_same_v<Value, bool> || std::is_same_v<Value, std::string> ||
                      std::is_same_v<Value, std::filesystem::path>,
                  "a field of this type needs a conversion");
    return add_field(member, std::move(arg));
  }

  // `member` filled by `arg`, whose value texts `convert` turns into the field's values; its error
  // message goes into the usage error.
  template <class T, class Convert>
  Fields& field(T Record::*member, cli_model::Arg arg, Convert convert) {
    using Value = typename detail::FieldShape<T>::Value;
    static_assert(std::is_same_v<std::invoke_result_t<const Convert&, std::string_view>, Result<Value>>,
                  "the conversion must give the field's value type");
    arg.parser(cli_model::typed_parser<Value>(std::move(convert)));
    return add_field(member, std::move(arg));
  }

  // `member`, a record of its own, flattened at this place: its group and its arguments are declared
  // here, in the command of this record.
  template <class Sub>
  Fields& flatten(Sub Record::*member, Fields<Sub> fields) {
    flattens_ = true;
    items_.push_back(
        Item{[fields](cli_model::Command& command) { command = fields.declare(std::move(command)); },
             [member, fields](const cli_model::Matches& matches, Record& record) -> Result<> {
               record.*member = QTRY(fields.read(matches));
               return {};
             }});
    return *this;
  }

  // A further group registered at this place; its members name it with `Arg::group`.
  Fields& group(cli_model::ArgGroup group) {
    items_.push_back(
        Item{[group = std::move(group)](cli_model::Command& command) { command.group(group); }, {}});
    return *this;
  }

  // `command` with the record's group and arguments added.
  cli_model::Command declare(cli_model::Command command) const {
    cli_model::ArgGroup own = group_;
    if (!flattens_)
      for (const std::string& id : own_ids_)
        own.member(id);
    command.group(std::move(own));
    for (const Item& item : items_)
      item.declare(command);
    return command;
  }

  // The record read from the parse results `matches` of the command that `declare` made. Errors mean
  // that the parse results are not that command's.
  Result<Record> read(const cli_model::Matches& matches) const {
    Record record{};
    for (const Item& item : items_)
      if (item.read)
        QTRY(item.read(matches, record));
    return record;
  }

 private:
  struct Item {
    std::function<void(cli_model::Command&)> declare;
    std::function<Result<>(const cli_model::Matches&, Record&)> read;  // none for a group
  };

  template <class T>
  Fields& add_field(T Record::*member, cli_model::Arg arg) {
    using Shape = detail::Shape;
    using Value = typename detail::FieldShape<T>::Value;
    constexpr Shape shape = detail::FieldShape<T>::shape;
    if constexpr (shape == Shape::Switch)
      arg.action(cli_model::ArgAction::SetTrue);
    else if constexpr (shape == Shape::OptionalValue)
      arg.action(cli_model::ArgAction::OptionalValue);
    else if constexpr (shape == Shape::List)
      arg.action(cli_model::ArgAction::Append);
    else if constexpr (shape == Shape::Always)
      arg.required(!arg.get_default().has_value());
    if constexpr (std::is_same_v<Value, std::filesystem::path>)
      arg.value_kind(cli_model::ValueKind::Path);
    own_ids_.push_back(arg.id());
    items_.push_back(
        Item{[arg](cli_model::Command& command) { command.arg(arg); },
             [member, id = arg.id()](const cli_model::Matches& matches, Record& record) -> Result<> {
               if constexpr (shape == Shape::Switch)
                 record.*member = QTRY(matches.flag(id));
               else if constexpr (shape == Shape::Optional)
                 record.*member = QTRY(matches.one<Value>(id));
               else if constexpr (shape == Shape::OptionalValue)
                 record.*member = QTRY(matches.optional_value<Value>(id));
               else if constexpr (shape == Shape::List)
                 record.*member = QTRY(matches.all<Value>(id));
               else
                 record.*member = QTRY(matches.required<Value>(id));
               return {};
             }});
    return *this;
  }

  cli_model::ArgGroup group_;
  std::vector<std::string> own_ids_;
  bool flattens_ = false;
  std::vector<Item> items_;
};

// A subcommand whose options record is `Record`: the command with its own settings (name, aliases,
// description and help texts, no arguments) and the fields of the record.
template <class Record>
struct Subcommand {
  cli_model::Command command;
  Fields<Record> fields;

  // The subcommand's complete declaration.
  cli_model::Command declare() const { return fields.declare(command); }
  // Its record from its own parse results `matches`.
  Result<Record> read(const cli_model::Matches& matches) const { return fields.read(matches); }
};

}  // namespace quendal::cli_bind
