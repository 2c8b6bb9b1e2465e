#include <quendal/common/json_text.hpp>
#include <quendal/common/output_message.hpp>
#include <quendal/common/time_format.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/common/uuid.hpp>

namespace quendal::output {
namespace {

using nlohmann::json;

std::string_view result_name(TaskResult result) {
  return result == TaskResult::Success ? "success" : "fail";
}

// Names the kind of JSON value that cannot be merged into a record; a flattened 3 gives "(got an
// integer)". describe calls it only for values that are neither null nor objects, so the initial
// "a map" is a fallback.
Error flatten_error(const json& value) {
  std::string_view got = "a map";
  switch (value.type()) {
    case json::value_t::boolean:
      got = "a boolean";
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      got = "an integer";
      break;
    case json::value_t::number_float:
      got = "a float";
      break;
    case json::value_t::string:
      got = "a string";
      break;
    case json::value_t::array:
    case json::value_t::binary:
      got = "a sequence";
      break;
    default:
      break;
  }
  return Error(fmt::format("can only flatten structs and maps (got {})", got));
}

// A record's texts are for reading: one that is not UTF-8 (a task's text with the path of a folder named
// by other bytes) shows U+FFFD where it cannot be decoded, as every other text with a path does, instead
// of failing the whole message. Results and data are JSON values and stay checked by the writer.
std::string_view shown_text(std::string_view text, std::string& repaired) {
  if (utf8::is_valid(text))
    return text;
  repaired = utf8::to_lossy(text);
  return repaired;
}

// ---- the members of every record, in declared order -------------------------------------------------
//
// Each record is described once, to a sink: `TextSink` writes the members as JSON text, `ValueSink`
// collects them into a dynamic value (whose object then sorts them by key).

template <class Sink>
Result<void> describe(Sink& sink, const Task& task) {
  QTRY(sink.text("id", task.id));
  QTRY(sink.text("description", task.description));
  QTRY(sink.text("name", task.name));
  // Missing data is still written, as null, so a task has the same four keys each time.
  return sink.optional_value("data", task.data);
}

template <class Sink>
Result<void> describe(Sink& sink, const Batch& batch) {
  QTRY(sink.text("id", batch.id));
  return sink.optional_value("data", batch.data);
}

template <class Sink>
Result<void> describe(Sink& sink, const ErrorRecord& error) {
  QTRY(sink.number("code", error.code));
  return sink.text("description", error.description);
}

template <class Sink>
Result<void> describe(Sink& sink, const Progress& progress) {
  // Missing members of a progress record are left out, not written as null. A percentage of 40
  // with the flattened object {"step": 2} gives progressPercentage 40 and step 2 side by side, and
  // a record with nothing set gives an empty object.
  if (progress.progress_percentage)
    QTRY(sink.number("progressPercentage", *progress.progress_percentage));
  if (progress.description)
    QTRY(sink.text("description", *progress.description));
  // A flattened null counts as absent, while other values that are not objects are an error, as
  // they have no keys to merge.
  if (progress.flattened && !progress.flattened->is_null()) {
    if (!progress.flattened->is_object())
      return fail(flatten_error(*progress.flattened));
    for (auto it = progress.flattened->begin(); it != progress.flattened->end(); ++it)
      QTRY(sink.value(it.key(), it.value()));
  }
  return {};
}

template <class Sink>
Result<void> describe(Sink& sink, const LogEntry& entry) {
  QTRY(sink.text("level", entry.level));
  QTRY(sink.text("message", entry.message));
  return sink.text("timestamp", entry.timestamp);
}

// A task or a batch beginning: the task or batch record under its own key.
template <class Sink>
Result<void> describe(Sink& sink, const TaskBegin& begin) {
  return sink.record("task", begin.task);
}

template <class Sink>
Result<void> describe(Sink& sink, const BatchBegin& begin) {
  return sink.record("batch", begin.batch);
}

template <class Sink>
Result<void> describe(Sink& sink, const TaskProgress& progress) {
  QTRY(sink.record("task", progress.task));
  return sink.record("progress", progress.progress);
}

// A task or a batch ending: the task or batch record under `key`, then the members they share.
template <class Sink, class End, class Subject>
Result<void> describe_end(Sink& sink, std::string_view key, const Subject& subject, const End& end) {
  QTRY(sink.record(key, subject));
  // A missing message or error appears as null, so readers find both keys whether or not the task
  // or batch succeeded.
  QTRY(sink.optional_text("message", end.message));
  QTRY(sink.text("result", result_name(end.result)));
  return sink.optional_record("error", end.error);
}

template <class Sink>
Result<void> describe(Sink& sink, const TaskEnd& end) {
  QTRY(describe_end(sink, "task", end.task, end));
  // These two members land inside the payload, beside `result`. They do not clash with the
  // message's own `type` and `data`, which stand one level further out.
  if (end.extra) {
    QTRY(sink.text("type", end.extra->type));
    QTRY(sink.value("data", end.extra->data));
  }
  return {};
}

template <class Sink>
Result<void> describe(Sink& sink, const BatchEnd& end) {
  return describe_end(sink, "batch", end.batch, end);
}

// Writes a record's members as JSON text; a member repeated by a flattened object is written again.
class TextSink {
 public:
  // The writer is borrowed and must outlive the sink. Each method writes one key followed by
  // exactly one value, which keeps the surrounding object well formed.
  explicit TextSink(json_text::Writer& writer) : w_(writer) {}

  Result<void> text(std::string_view key, std::string_view text) {
    QTRY(w_.key(key));
    std::string repaired;
    return w_.string(shown_text(text, repaired));
  }

  Result<void> optional_text(std::string_view key, const std::optional<std::string>& text) {
    if (!text) {
      QTRY(w_.key(key));
      w_.null();
      return {};
    }
    return this->text(key, *text);
  }

  Result<void> number(std::string_view key, std::uint64_t n) {
    QTRY(w_.key(key));
    w_.number(n);
    return {};
  }

  Result<void> value(std::string_view key, const json& v) {
    QTRY(w_.key(key));
    return w_.value(v);
  }

  Result<void> optional_value(std::string_view key, const std::optional<json>& v) {
    if (!v) {
      // The key is written in this branch only, because value() below writes it itself; doing it
      // before the test would give the key twice.
      QTRY(w_.key(key));
      w_.null();
      return {};
    }
    return value(key, *v);
  }

  template <class Record>
  Result<void> record(std::string_view key, const Record& r) {
    // The nested record goes through the same sink and writer, so its members land inside the
    // object opened for this key.
    QTRY(w_.key(key));
    return object(r);
  }

  template <class Record>
  Result<void> optional_record(std::string_view key, const std::optional<Record>& r) {
    if (r)
      return record(key, *r);
    QTRY(w_.key(key));
    w_.null();
    return {};
  }

  // The record as an object of its members.
  template <class Record>
  Result<void> object(const Record& r) {
    w_.begin_object();
    // A failing member returns before the object is closed, so the text is usable only on success.
    // write_locked in the output code relies on the Result and drops its buffer in that case.
    QTRY(describe(*this, r));
    w_.end_object();
    return {};
  }

 private:
  json_text::Writer& w_;
};

// Collects a record's members into a dynamic object; a member repeated by a flattened object replaces
// the first.
class ValueSink {
 public:
  Result<void> text(std::string_view key, std::string_view text) {
    std::string repaired;
    object_[std::string(key)] = shown_text(text, repaired);
    return {};
  }

  Result<void> optional_text(std::string_view key, const std::optional<std::string>& text) {
    if (text)
      return this->text(key, *text);
    object_[std::string(key)] = nullptr;
    return {};
  }

  Result<void> number(std::string_view key, std::uint64_t n) {
    object_[std::string(key)] = n;
    return {};
  }

  Result<void> value(std::string_view key, const json& v) {
    object_[std::string(key)] = v;
    return {};
  }

  Result<void> optional_value(std::string_view key, const std::optional<json>& v) {
    object_[std::string(key)] = v ? *v : json(nullptr);
    return {};
  }

  template <class Record>
  Result<void> record(std::string_view key, const Record& r) {
    // The nested record is collected by a fresh sink in object(), so its keys stay apart from
    // those gathered here.
    object_[std::string(key)] = QTRY(object(r));
    return {};
  }

  template <class Record>
  Result<void> optional_record(std::string_view key, const std::optional<Record>& r) {
    if (r)
      return record(key, *r);
    object_[std::string(key)] = nullptr;
    return {};
  }

  template <class Record>
  static Result<json> object(const Record& r) {
    ValueSink sink;
    QTRY(describe(sink, r));
    // The explicit move is needed: a member of a local object is not moved by a plain return and
    // would be copied.
    return std::move(sink.object_);
  }

 private:
  // Starts as an object rather than the default null, so a record without members, such as an
  // empty progress, becomes {}.
  json object_ = json::object();
};

// An `info` payload is the result itself; every other payload is a record.
template <class Payload>
Result<void> write_payload(json_text::Writer& w, const Payload& payload) {
  TextSink sink(w);
  return sink.object(payload);
}

// For an Info this plain function fits as well as the template above, and overload resolution then
// prefers it. The visitor in write_message depends on that, as does payload_value for its own
// pair.
Result<void> write_payload(json_text::Writer& w, const Info& info) {
  return w.value(info.data);
}

template <class Payload>
Result<json> payload_value(const Payload& payload) {
  return ValueSink::object(payload);
}

Result<json> payload_value(const Info& info) {
  return info.data;
}

// The frame of every message: its type, then its data as `write_data` writes it.
template <class WriteData>
Result<void> write_framed(MessageKind kind, JsonStyle style, std::string& sink, WriteData&& write_data) {
  json_text::Writer w(sink, style);
  w.begin_object();
  QTRY(w.key("type"));
  QTRY(w.string(kind_name(kind)));
  QTRY(w.key("data"));
  QTRY(write_data(w));
  w.end_object();
  return {};
}

Result<void> write_message(const Message& message, JsonStyle style, std::string& sink) {
  return write_framed(kind_of(message), style, sink, [&message](json_text::Writer& w) {
    return std::visit([&w](const auto& payload) { return write_payload(w, payload); }, message);
  });
}

}  // namespace

MessageKind kind_of(const Message& message) {
  // The index of the held alternative is taken as the enum value, so the alternatives of Message
  // and the enumerators of MessageKind must keep the same order. Reordering only one of them would
  // mislabel messages without a compile error.
  return static_cast<MessageKind>(message.index());
}

std::string_view kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::TaskBegin:
      return "task_begin";
    case MessageKind::TaskEnd:
      return "task_end";
    case MessageKind::TaskProgress:
      return "task_progress";
    case MessageKind::Info:
      return "info";
    case MessageKind::Log:
      return "log";
    case MessageKind::BatchBegin:
      return "batch_begin";
    case MessageKind::BatchEnd:
      return "batch_end";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "info";
}

Task make_task(std::string_view name, std::string_view description, std::optional<nlohmann::json> data) {
  // The fields are filled by position, with the description before the name, the reverse of the
  // parameters. Both are strings, so swapping them would still compile. Each call makes a new id,
  // so a task to be ended later must be kept, not made again.
  return Task{uuid::new_v4_hex(), std::string(description), std::string(name), std::move(data)};
}

LogEntry make_log_entry(log::Level level, std::string_view message,
                        std::chrono::system_clock::time_point at) {
  // The time comes from the caller, so an entry can carry the moment of the event rather than that
  // of its conversion.
  return LogEntry{std::string(log::level_name(level)), std::string(message), time_format::utc_millis(at)};
}

Result<void> write_message_compact(const Message& message, std::string& sink) {
  return write_message(message, JsonStyle::Compact, sink);
}

Result<void> write_message_pretty(const Message& message, std::string& sink) {
  return write_message(message, JsonStyle::Pretty, sink);
}

Result<void> write_info_message(JsonStyle style, std::string& sink,
                                const std::function<Result<void>(json_text::Writer&)>& write_data) {
  return write_framed(MessageKind::Info, style, sink, write_data);
}

Result<nlohmann::json> message_to_value(const Message& message) {
  json payload = QTRY(std::visit([](const auto& p) { return payload_value(p); }, message));
  // nlohmann::json reads a list of pairs that each begin with a string as an object, so this gives
  // the two keys and not an array of arrays.
  return json{{"type", std::string(kind_name(kind_of(message)))}, {"data", std::move(payload)}};
}

Result<void> write_json_text(const nlohmann::json& value, JsonStyle style, std::string& sink) {
  return json_text::append_value(sink, value, style);
}

}  // namespace quendal::output
