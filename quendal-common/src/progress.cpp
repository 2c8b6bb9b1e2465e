// Bars, the multi-bar area on standard error and the ticker threads.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <quendal/common/platform/terminal.hpp>
#include <quendal/common/progress.hpp>
#include <stop_token>

namespace quendal::progress {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Redraws caused by progress reports come at most this often; the tickers catch up on the rest.
constexpr auto kMinRedrawInterval = std::chrono::milliseconds(50);
// Columns assumed when the terminal does not report a width.
constexpr std::size_t kFallbackWidth = 80;

// Serialises the writes of all areas to standard error and lets `stop_drawing` end them.
std::mutex g_terminal_mutex;
bool g_drawing_stopped = false;  // guarded by g_terminal_mutex

void write_to_terminal(std::string_view bytes) {
  const std::scoped_lock lock(g_terminal_mutex);
  if (g_drawing_stopped)
    return;
  // A bar that cannot be drawn is no reason to fail the command.
  (void)platform::write_all(platform::StdStream::Err, bytes);
}

ProgressStyle default_style() {
  return ProgressStyle("{bar:40} {pos:>7}/{len:7} {wide_msg}", "##-");
}

}  // namespace

namespace detail {

// The part of a bar shared by its ProgressBar, the area that lists it and its ticker thread; it
// lives until the last of them lets go.
struct BarCore {
  explicit BarCore(std::uint64_t length) : style(default_style()) { state.length = length; }

  // The state as drawn now (a finished bar keeps the time of its finish); `mutex` must be held.
  BarState shown_locked() const {
    BarState shown = state;
    shown.elapsed = (finished_at ? *finished_at : SteadyClock::now()) - started;
    return shown;
  }

  BarState snapshot() const {
    const std::scoped_lock lock(mutex);
    return shown_locked();
  }

  // Guards `state`, `style` and `finished_at`. `started` keeps its initial value and can be read
  // without it.
  mutable std::mutex mutex;
  BarState state;  // `elapsed` unused; see `started`
  ProgressStyle style;
  SteadyClock::time_point started = SteadyClock::now();
  std::optional<SteadyClock::time_point> finished_at;
};

// The block of bar lines on the terminal. Locks are taken in the order area, bar, terminal, so
// code that holds a bar's mutex must not call into the area.
struct Area {
  enum class When { Now, IfDue };

  explicit Area(bool draws_now) : draws(draws_now) {}

  void add(std::shared_ptr<BarCore> bar) {
    const std::scoped_lock lock(mutex);
    bars.push_back(std::move(bar));
    draw_locked();
  }

  void remove(const std::shared_ptr<BarCore>& bar) {
    const std::scoped_lock lock(mutex);
    std::erase(bars, bar);
    draw_locked();
  }

  void draw(When when) {
    const std::scoped_lock lock(mutex);
    // After a draw at 0 ms, a report at 30 ms is skipped and one at 60 ms is drawn. A skipped draw
    // is not rescheduled; its values appear with the next draw that goes through.
    if (when == When::IfDue && SteadyClock::now() - last_draw < kMinRedrawInterval)
      return;
    draw_locked();
  }

  void println(std::string_view line) {
    const std::scoped_lock lock(mutex);
    // An area that does not draw drops the line as well, so a caller who needs it shown has to ask
    // is_drawing() first.
    if (!draws)
      return;
    // The line takes the place where the bars stood and the bars are drawn again beneath it, all
    // in a single write.
    std::string out = clear_sequence();
    out.append(line);
    out.push_back('\n');
    append_bars(out);
    write_to_terminal(out);
  }

  // Moves up over the lines drawn last time and erases everything below the cursor.
  std::string clear_sequence() const {
    // Every bar line ends in a newline, so the cursor rests one row below the last bar. With 3
    // lines drawn it has to go up 3 rows to reach the first.
    return lines_drawn == 0 ? std::string() : fmt::format("\r\x1b[{}A\x1b[J", lines_drawn);
  }

  void append_bars(std::string& out) {
    const std::size_t width = platform::terminal_width(platform::StdStream::Err).value_or(kFallbackWidth);
    const style::Colors colors = style::stderr_colors();
    for (const auto& bar : bars) {
      const std::scoped_lock bar_lock(bar->mutex);
      out += render_line(bar->style, bar->shown_locked(), width, colors);
      out.push_back('\n');
    }
    // The next clear_sequence() moves up by this count. That is right only if each bar filled
    // exactly one row, which is why render_line() is given the terminal width.
    lines_drawn = bars.size();
    last_draw = SteadyClock::now();
  }

  void draw_locked() {
    // When the last bar is gone but lines are still on screen, the draw goes ahead to erase them.
    if (!draws || (lines_drawn == 0 && bars.empty()))
      return;
    std::string out = clear_sequence();
    append_bars(out);
    write_to_terminal(out);
  }

  std::mutex mutex;
  const bool draws;
  std::vector<std::shared_ptr<BarCore>> bars;  // guarded by `mutex`, top to bottom
  std::size_t lines_drawn = 0;                 // guarded by `mutex`
  SteadyClock::time_point last_draw;           // guarded by `mutex`
};

}  // namespace detail

ProgressBar::ProgressBar(std::uint64_t length) : core_(std::make_shared<detail::BarCore>(length)) {}

ProgressBar::ProgressBar(ProgressBar&& other) noexcept
    : core_(std::move(other.core_)), area_(std::move(other.area_)), ticker_(std::move(other.ticker_)) {}

ProgressBar& ProgressBar::operator=(ProgressBar&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    area_ = std::move(other.area_);
    ticker_ = std::move(other.ticker_);
  }
  return *this;
}

ProgressBar::~ProgressBar() {
  release();
}

// Stops the ticker, then takes an unfinished bar off the screen; a finished one stays in the area
// and remains visible. On a moved-from bar the pointers are null and nothing happens.
void ProgressBar::release() {
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  if (core_ && area_ && !is_finished())
    area_->remove(core_);
  core_.reset();
  area_.reset();
}

void ProgressBar::set_style(ProgressStyle style) {
  {
    // The lock ends with this block because the draw below locks the area and then this mutex
    // again; still holding it would deadlock. The other setters follow the same pattern.
    const std::scoped_lock lock(core_->mutex);
    core_->style = std::move(style);
  }
  if (area_)
    area_->draw(detail::Area::When::IfDue);
}

void ProgressBar::set_prefix(std::string prefix) {
  {
    const std::scoped_lock lock(core_->mutex);
    core_->state.prefix = std::move(prefix);
  }
  if (area_)
    area_->draw(detail::Area::When::IfDue);
}

void ProgressBar::set_message(std::string message) {
  {
    const std::scoped_lock lock(core_->mutex);
    core_->state.message = std::move(message);
  }
  if (area_)
    area_->draw(detail::Area::When::IfDue);
}

void ProgressBar::set_position(std::uint64_t position) {
  {
    const std::scoped_lock lock(core_->mutex);
    core_->state.position = position;
  }
  if (area_)
    area_->draw(detail::Area::When::IfDue);
}

void ProgressBar::finish_with_message(std::string message) {
  {
    const std::scoped_lock lock(core_->mutex);
    core_->state.position = core_->state.length;
    core_->state.message = std::move(message);
    core_->finished_at = SteadyClock::now();
  }
  // Joined without the bar's lock, since the ticker takes that lock itself and could otherwise not
  // get to its end.
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
  }
  // Drawn regardless of the redraw interval, as no later tick would show the final state.
  if (area_)
    area_->draw(detail::Area::When::Now);
}

void ProgressBar::enable_steady_tick(std::chrono::milliseconds interval) {
  // The bar must have been added to a drawing area before this call. While a ticker is held,
  // further calls change nothing, not even the interval.
  if (!area_ || !area_->draws || is_finished() || ticker_.joinable())
    return;
  // The thread holds shared pointers and not `this`, so the ProgressBar can be moved while it
  // runs.
  ticker_ = std::jthread([core = core_, area = area_, interval](const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (true) {
      // The predicate is always false, so the wait lasts the whole interval unless a stop request
      // ends it early.
      wake.wait_for(lock, stop, interval, [] { return false; });
      if (stop.stop_requested())
        return;
      {
        const std::scoped_lock core_lock(core->mutex);
        if (core->finished_at)
          return;
      }
      area->draw(detail::Area::When::Now);
    }
  });
}

BarState ProgressBar::state() const {
  return core_->snapshot();
}

bool ProgressBar::is_finished() const {
  const std::scoped_lock lock(core_->mutex);
  return core_->finished_at.has_value();
}

// Whether to draw is settled once, here: only when standard error is a terminal.
MultiProgress MultiProgress::on_stderr() {
  return MultiProgress(std::make_shared<detail::Area>(platform::is_terminal(platform::StdStream::Err)));
}

void MultiProgress::add(ProgressBar& bar) const {
  bar.area_ = area_;
  area_->add(bar.core_);
}

void MultiProgress::println(std::string_view line) const {
  area_->println(line);
}

bool MultiProgress::is_drawing() const {
  return area_->draws;
}

std::size_t MultiProgress::bar_count() const {
  const std::scoped_lock lock(area_->mutex);
  return area_->bars.size();
}

void stop_drawing() {
  // Waiting for the lock lets a write in progress complete, so no half-drawn line is left. Once
  // this returns, later draws still update their counts but write nothing.
  const std::scoped_lock lock(g_terminal_mutex);
  g_drawing_stopped = true;
}

}  // namespace quendal::progress
