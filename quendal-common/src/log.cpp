#include <atomic>
#include <quendal/common/log.hpp>

namespace quendal::log {
namespace {

std::atomic<int> g_max_level{static_cast<int>(Level::Off)};
std::atomic<bool> g_installed{false};
// Set once before g_installed becomes true and never replaced, so readers need no lock.
Logger* g_logger = nullptr;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

bool set_logger(std::unique_ptr<Logger> logger, Level max) {
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true))
    return false;
  // The logger lives until the process ends: records may come from any thread at any time.
  g_logger = logger.release();
  g_max_level.store(static_cast<int>(max), std::memory_order_release);
  return true;
}

Level max_level() {
  return static_cast<Level>(g_max_level.load(std::memory_order_acquire));
}

void dispatch(Level level, std::string_view target, std::string_view message) {
  if (Logger* logger = g_logger; logger != nullptr)
    logger->log(Record{level, target, message});
}

}  // namespace quendal::log
