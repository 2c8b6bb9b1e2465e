// A small progress-bar renderer: bar styles from a template, bars with position, prefix and message, and
// a multi-bar area on standard error that is redrawn in place and kept moving by one ticker per bar.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <quendal/common/style.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quendal::progress {

// How a bar looks: a template of fields and literal text, and the progress characters.
class ProgressStyle {
 public:
  enum class Align { Left, Center, Right };

  // One `{key:format}` of a template (or a literal text when `key` is empty); format is
  // [<^>][width][.style[/alt_style]], a style being dotted words such as "bold.cyan" or "on_blue".
  struct Field {
    std::string literal;
    std::string key;
    Align align = Align::Left;
    std::size_t width = 0;
    std::string sgr;      // SGR sequences of the style
    std::string alt_sgr;  // of the alternative style (the empty part of a bar)
  };

  // Parses `template_text` with the fields {elapsed_precise}, {bar}, {pos}, {len}, {prefix}, {msg} and
  // {wide_msg} (unknown fields show nothing, unknown style words are ignored); `progress_chars` gives the
  // filled, the leading-edge and the empty characters of a bar, in that order.
  ProgressStyle(std::string_view template_text, std::string_view progress_chars);

  const std::string& template_text() const { return template_; }
  const std::vector<Field>& fields() const { return fields_; }
  const std::vector<std::string>& progress_chars() const { return chars_; }

 private:
  std::string template_;
  std::vector<Field> fields_;
  std::vector<std::string> chars_;
};

// What a bar shows at one moment.
struct BarState {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::string prefix;
  std::string message;
  std::chrono::nanoseconds elapsed{};
};

// "HH:MM:SS" of `elapsed`, each part at least two digits.
std::string format_elapsed_precise(std::chrono::nanoseconds elapsed);

// The line of a bar in `style`, cut to `width` columns; {wide_msg} takes the columns left over. The SGR
// sequences of the styles are written only when `colors` is on.
std::string render_line(const ProgressStyle& style, const BarState& state, std::size_t width,
                        style::Colors colors);

namespace detail {
struct BarCore;
struct Area;
}  // namespace detail

// One bar. It belongs to the code that made it; when it is dropped unfinished it is cleared from its
// area, when it is dropped finished it stays drawn there as it was at its finish.
class ProgressBar {
 public:
  // A bar of `length`, at position 0, not in any area.
  explicit ProgressBar(std::uint64_t length);
  ProgressBar(ProgressBar&& other) noexcept;
  ProgressBar& operator=(ProgressBar&& other) noexcept;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  void set_style(ProgressStyle style);
  void set_prefix(std::string prefix);
  void set_message(std::string message);
  void set_position(std::uint64_t position);

  // Moves the position to the length, shows `message`, stops the ticker; the bar stays in its area.
  void finish_with_message(std::string message);

  // Redraws the bar's area every `interval` from a thread of its own until the bar is finished or
  // dropped; does nothing when the bar is in no drawing area.
  void enable_steady_tick(std::chrono::milliseconds interval);

  BarState state() const;
  bool is_finished() const;

 private:
  friend class MultiProgress;
  void release();

  std::shared_ptr<detail::BarCore> core_;
  std::shared_ptr<detail::Area> area_;
  std::jthread ticker_;
};

// Several bars drawn one below the other on standard error, with lines printed above them. Copies
// share one area.
class MultiProgress {
 public:
  // An area that draws only when standard error is a terminal now.
  static MultiProgress on_stderr();

  // Adds `bar` at the bottom of the area and draws it.
  void add(ProgressBar& bar) const;

  // Prints `line` above all bars and redraws them below it; nothing when the area does not draw.
  void println(std::string_view line) const;

  bool is_drawing() const;
  std::size_t bar_count() const;

 private:
  explicit MultiProgress(std::shared_ptr<detail::Area> area) : area_(std::move(area)) {}
  std::shared_ptr<detail::Area> area_;
};

// Ends all drawing of every area of the process, so that a final report on standard error is not
// overwritten while the process ends.
void stop_drawing();

}  // namespace quendal::progress
