#include <quendal/common/output_message.hpp>
#include <quendal/common/time_format.hpp>
#include <quendal/common/uuid.hpp>
#include <vector>

namespace quendal::output {
namespace {

using nlohmann::json;

// nlohmann's exception texts begin with "[json.exception.type_error.316] "; the rest is the reason.
std::string reason_of(const json::exception& e) {
  std::string_view what = e.what();
  if (const auto end = what.find("] "); !what.empty() && what.front() == '[' && end != std::string_view::npos)
    what.remove_prefix(end + 2);
  return std::string(what);
}

// Writes JSON text in declared order: records member by member, dynamic values in their own key order.
// Compact has no whitespace; pretty puts every member and element on its own line, two blanks per level.
class TextWriter {
 public:
  TextWriter(std::string& out, JsonStyle style) : out_(out), pretty_(style == JsonStyle::Pretty) {}

  void open(char bracket) {
    out_.push_back(bracket);
    has_items_.push_back(false);
  }

  void close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items)
      newline_and_indent();
    out_.push_back(bracket);
  }

  // A member whose key needs no escaping, as the records' own keys.
  void member(std::string_view key) {
    next_item();
    out_.push_back('"');
    out_.append(key);
    out_.push_back('"');
    colon();
  }

  Result<void> dynamic_member(const std::string& key, const json& value) {
    next_item();
    QTRY(text(key));
    colon();
    return this->value(value);
  }

  void null() { out_.append("null"); }

  void unsigned_number(std::uint64_t n) { out_.append(std::to_string(n)); }

  Result<void> text(const std::string& s) { return scalar(json(s)); }

  Result<void> optional_text(const std::optional<std::string>& s) {
    if (!s) {
      null();
      return {};
    }
    return text(*s);
  }

  Result<void> value(const json& v) {
    switch (v.type()) {
      case json::value_t::object:
        open('{');
        for (auto it = v.begin(); it != v.end(); ++it)
          QTRY(dynamic_member(it.key(), it.value()));
        close('}');
        return {};
      case json::value_t::array:
        open('[');
        for (const json& element : v) {
          next_item();
          QTRY(value(element));
        }
        close(']');
        return {};
      case json::value_t::binary:
        return fail("a binary value cannot be written as JSON text");
      case json::value_t::discarded:
        return fail("a discarded value cannot be written as JSON text");
      default:
        return scalar(v);
    }
  }

  Result<void> optional_value(const std::optional<json>& v) {
    if (!v) {
      null();
      return {};
    }
    return value(*v);
  }

 private:
  // Strings and numbers are dumped by nlohmann so that escapes and number forms are its own.
  Result<void> scalar(const json& v) {
    try {
      out_.append(v.dump());
    } catch (const json::exception& e) {
      return fail(reason_of(e));
    }
    return {};
  }

  void next_item() {
    if (has_items_.back())
      out_.push_back(',');
    has_items_.back() = true;
    if (pretty_)
      newline_and_indent();
  }

  void newline_and_indent() {
    out_.push_back('\n');
    out_.append(2 * has_items_.size(), ' ');
  }

  void colon() { out_.append(pretty_ ? ": " : ":"); }

  std::string& out_;
  bool pretty_;
  std::vector<bool> has_items_;
};

std::string_view result_name(TaskResult result) {
  return result == TaskResult::Success ? "success" : "fail";
}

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

// ---- text form -------------------------------------------------------------------------------------

Result<void> write_record(TextWriter& w, const Task& task) {
  w.open('{');
  w.member("id");
  QTRY(w.text(task.id));
  w.member("description");
  QTRY(w.text(task.description));
  w.member("name");
  QTRY(w.text(task.name));
  w.member("data");
  QTRY(w.optional_value(task.data));
  w.close('}');
  return {};
}

Result<void> write_record(TextWriter& w, const Progress& progress) {
  w.open('{');
  if (progress.progress_percentage) {
    w.member("progressPercentage");
    w.unsigned_number(*progress.progress_percentage);
  }
  if (progress.description) {
    w.member("description");
    QTRY(w.text(*progress.description));
  }
  if (progress.flattened && !progress.flattened->is_null()) {
    if (!progress.flattened->is_object())
      return fail(flatten_error(*progress.flattened));
    for (auto it = progress.flattened->begin(); it != progress.flattened->end(); ++it)
      QTRY(w.dynamic_member(it.key(), it.value()));
  }
  w.close('}');
  return {};
}

Result<void> write_record(TextWriter& w, const std::optional<ErrorRecord>& error) {
  if (!error) {
    w.null();
    return {};
  }
  w.open('{');
  w.member("code");
  w.unsigned_number(error->code);
  w.member("description");
  QTRY(w.text(error->description));
  w.close('}');
  return {};
}

Result<void> write_record(TextWriter& w, const Batch& batch) {
  w.open('{');
  w.member("id");
  QTRY(w.text(batch.id));
  w.member("data");
  QTRY(w.optional_value(batch.data));
  w.close('}');
  return {};
}

Result<void> write_payload(TextWriter& w, const TaskBegin& begin) {
  w.open('{');
  w.member("task");
  QTRY(write_record(w, begin.task));
  w.close('}');
  return {};
}

Result<void> write_payload(TextWriter& w, const TaskProgress& progress) {
  w.open('{');
  w.member("task");
  QTRY(write_record(w, progress.task));
  w.member("progress");
  QTRY(write_record(w, progress.progress));
  w.close('}');
  return {};
}

Result<void> write_payload(TextWriter& w, const TaskEnd& end) {
  w.open('{');
  w.member("task");
  QTRY(write_record(w, end.task));
  w.member("message");
  QTRY(w.optional_text(end.message));
  w.member("result");
  QTRY(w.text(std::string(result_name(end.result))));
  w.member("error");
  QTRY(write_record(w, end.error));
  if (end.extra) {
    w.member("type");
    QTRY(w.text(end.extra->type));
    w.member("data");
    QTRY(w.value(end.extra->data));
  }
  w.close('}');
  return {};
}

Result<void> write_payload(TextWriter& w, const Info& info) {
  return w.value(info.data);
}

Result<void> write_payload(TextWriter& w, const LogEntry& entry) {
  w.open('{');
  w.member("level");
  QTRY(w.text(entry.level));
  w.member("message");
  QTRY(w.text(entry.message));
  w.member("timestamp");
  QTRY(w.text(entry.timestamp));
  w.close('}');
  return {};
}

Result<void> write_payload(TextWriter& w, const BatchBegin& begin) {
  w.open('{');
  w.member("batch");
  QTRY(write_record(w, begin.batch));
  w.close('}');
  return {};
}

Result<void> write_payload(TextWriter& w, const BatchEnd& end) {
  w.open('{');
  w.member("batch");
  QTRY(write_record(w, end.batch));
  w.member("message");
  QTRY(w.optional_text(end.message));
  w.member("result");
  QTRY(w.text(std::string(result_name(end.result))));
  w.member("error");
  QTRY(write_record(w, end.error));
  w.close('}');
  return {};
}

Result<void> write_message(const Message& message, JsonStyle style, std::string& sink) {
  TextWriter w(sink, style);
  w.open('{');
  w.member("type");
  QTRY(w.text(std::string(kind_name(kind_of(message)))));
  w.member("data");
  QTRY(std::visit([&w](const auto& payload) { return write_payload(w, payload); }, message));
  w.close('}');
  return {};
}

// ---- dynamic value ---------------------------------------------------------------------------------

json optional_value(const std::optional<json>& v) {
  return v ? *v : json(nullptr);
}

json optional_text_value(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

json record_value(const Task& task) {
  return json{{"id", task.id},
              {"description", task.description},
              {"name", task.name},
              {"data", optional_value(task.data)}};
}

Result<json> record_value(const Progress& progress) {
  json object = json::object();
  if (progress.progress_percentage)
    object["progressPercentage"] = *progress.progress_percentage;
  if (progress.description)
    object["description"] = *progress.description;
  if (progress.flattened && !progress.flattened->is_null()) {
    if (!progress.flattened->is_object())
      return fail(flatten_error(*progress.flattened));
    for (auto it = progress.flattened->begin(); it != progress.flattened->end(); ++it)
      object[it.key()] = it.value();
  }
  return object;
}

json record_value(const std::optional<ErrorRecord>& error) {
  if (!error)
    return nullptr;
  return json{{"code", error->code}, {"description", error->description}};
}

json record_value(const Batch& batch) {
  return json{{"id", batch.id}, {"data", optional_value(batch.data)}};
}

Result<json> payload_value(const TaskBegin& begin) {
  return json{{"task", record_value(begin.task)}};
}

Result<json> payload_value(const TaskProgress& progress) {
  json progress_value = QTRY(record_value(progress.progress));
  return json{{"task", record_value(progress.task)}, {"progress", std::move(progress_value)}};
}

Result<json> payload_value(const TaskEnd& end) {
  json object{{"task", record_value(end.task)},
              {"message", optional_text_value(end.message)},
              {"result", std::string(result_name(end.result))},
              {"error", record_value(end.error)}};
  if (end.extra) {
    object["type"] = end.extra->type;
    object["data"] = end.extra->data;
  }
  return object;
}

Result<json> payload_value(const Info& info) {
  return info.data;
}

Result<json> payload_value(const LogEntry& entry) {
  return json{{"level", entry.level}, {"message", entry.message}, {"timestamp", entry.timestamp}};
}

Result<json> payload_value(const BatchBegin& begin) {
  return json{{"batch", record_value(begin.batch)}};
}

Result<json> payload_value(const BatchEnd& end) {
  return json{{"batch", record_value(end.batch)},
              {"message", optional_text_value(end.message)},
              {"result", std::string(result_name(end.result))},
              {"error", record_value(end.error)}};
}

}  // namespace

MessageKind kind_of(const Message& message) {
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
  return "info";
}

Task make_task(std::string_view name, std::string_view description, std::optional<nlohmann::json> data) {
  return Task{uuid::new_v4_hex(), std::string(description), std::string(name), std::move(data)};
}

LogEntry make_log_entry(log::Level level, std::string_view message,
                        std::chrono::system_clock::time_point at) {
  return LogEntry{std::string(log::level_name(level)), std::string(message), time_format::utc_millis(at)};
}

Result<void> write_message_compact(const Message& message, std::string& sink) {
  return write_message(message, JsonStyle::Compact, sink);
}

Result<void> write_message_pretty(const Message& message, std::string& sink) {
  return write_message(message, JsonStyle::Pretty, sink);
}

Result<nlohmann::json> message_to_value(const Message& message) {
  json payload = QTRY(std::visit([](const auto& p) { return payload_value(p); }, message));
  return json{{"type", std::string(kind_name(kind_of(message)))}, {"data", std::move(payload)}};
}

Result<void> write_json_text(const nlohmann::json& value, JsonStyle style, std::string& sink) {
  TextWriter w(sink, style);
  return w.value(value);
}

}  // namespace quendal::output
