// The logging facade: every module logs through these functions; where the records go is decided once
// per run by the logger set-up (logger.hpp), which installs the process's one `Logger`.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace quendal::log {

// Levels from least to most verbose; `Off` lets nothing through.
enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for `Off`).
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;  // module path of the origin, e.g. "quendal_toolchain_manager::sdk"
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(const Record& record) = 0;
  virtual void flush() {}
};

// Installs `logger` as the process's only logger and sets the maximum level to `max`. Returns false,
// and changes nothing, when a logger is installed already.
bool set_logger(std::unique_ptr<Logger> logger, Level max);

// The maximum level; `Off` until a logger is installed, so records before that are not even formed.
Level max_level();

inline bool enabled(Level level) {
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(max_level());
}

// Hands one formed record to the installed logger.
void dispatch(Level level, std::string_view target, std::string_view message);

template <class... A>
void write(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(level))
    dispatch(level, target, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  write(Level::Error, target, format, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  write(Level::Warn, target, format, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  write(Level::Info, target, format, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  write(Level::Debug, target, format, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  write(Level::Trace, target, format, std::forward<A>(args)...);
}

}  // namespace quendal::log
