// Template parsing and the drawing of one bar line.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <quendal/common/progress.hpp>
#include <quendal/common/utf8.hpp>
#include <utility>

namespace quendal::progress {
namespace {

using Field = ProgressStyle::Field;

// Splits `text` into its characters (an ill-formed sequence of UTF-8 counts as one).
std::vector<std::string> code_points(std::string_view text) {
  std::vector<std::string> points;
  // This loop and the one in measure() advance by the decoded length, so decode() has to give at
  // least 1 even for ill-formed bytes.
  for (std::size_t offset = 0; offset < text.size();) {
    const std::size_t length = utf8::decode(text, offset).length;
    points.emplace_back(text.substr(offset, length));
    offset += length;
  }
  return points;
}

// The byte length of the first `max_columns` columns of `text` (one column per character), and how many
// columns that is.
std::pair<std::size_t, std::size_t> measure(std::string_view text, std::size_t max_columns) {
  // "héllo" with a limit of 2 gives {3, 2}, because é takes two bytes. A limit beyond the text
  // gives its full size and count.
  std::size_t offset = 0;
  std::size_t seen = 0;
  for (; offset < text.size() && seen < max_columns; ++seen)
    offset += utf8::decode(text, offset).length;
  return {offset, seen};
}

// Columns of `text`.
std::size_t columns(std::string_view text) {
  // A text has at most as many characters as bytes, so this limit cuts nothing off.
  return measure(text, text.size()).second;
}

// The first `max_columns` columns of `text`.
std::string_view take_columns(std::string_view text, std::size_t max_columns) {
  return text.substr(0, measure(text, max_columns).first);
}

// The index is the offset within the ANSI colours: "red" is 1, hence 31 for text and 41 for
// background. -1 means no such colour.
int color_code(std::string_view name) {
  static constexpr std::string_view kNames[] = {"black", "red",     "green", "yellow",
                                                "blue",  "magenta", "cyan",  "white"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name)
      return static_cast<int>(i);
  }
  return -1;
}

// The SGR sequences of a dotted style such as "bold.cyan" or "on_blue".
std::string parse_style(std::string_view dotted) {
  std::string sgr;
  // "bold.cyan" yields code 1 and then 30 + 6, that is "\x1b[1m\x1b[36m". Words that are not known
  // add nothing.
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    const std::string_view word = dotted.substr(0, dot);
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    int code = -1;
    if (word == "bold")
      code = 1;
    else if (word == "dim")
      code = 2;
    else if (word.starts_with("on_") && color_code(word.substr(3)) >= 0)
      code = 40 + color_code(word.substr(3));
    else if (color_code(word) >= 0)
      code = 30 + color_code(word);
    if (code >= 0)
      sgr += fmt::format("\x1b[{}m", code);
  }
  return sgr;
}

// The empty key is what marks a field as plain text for render_line().
Field literal_field(std::string text) {
  Field field;
  field.literal = std::move(text);
  return field;
}

// Reads the inside of a placeholder in a fixed order: key, colon, alignment, width, an ignored
// "!", then "." and the styles. "bar:40.cyan/blue" gives the key "bar", width 40, cyan for the
// filled part and blue for the rest. Every part after the key may be missing.
Field parse_field(std::string_view inside) {
  Field field;
  const std::size_t colon = inside.find(':');
  field.key = std::string(inside.substr(0, colon));
  if (colon == std::string_view::npos)
    return field;
  std::string_view format = inside.substr(colon + 1);
  if (!format.empty() && (format.front() == '<' || format.front() == '^' || format.front() == '>')) {
    field.align = format.front() == '<'   ? ProgressStyle::Align::Left
                  : format.front() == '^' ? ProgressStyle::Align::Center
                                          : ProgressStyle::Align::Right;
    format.remove_prefix(1);
  }
  while (!format.empty() && format.front() >= '0' && format.front() <= '9') {
    field.width = field.width * 10 + static_cast<std::size_t>(format.front() - '0');
    format.remove_prefix(1);
  }
  if (!format.empty() && format.front() == '!')
    format.remove_prefix(1);
  if (!format.empty() && format.front() == '.') {
    format.remove_prefix(1);
    const std::size_t slash = format.find('/');
    field.sgr = parse_style(format.substr(0, slash));
    if (slash != std::string_view::npos)
      field.alt_sgr = parse_style(format.substr(slash + 1));
  }
  return field;
}

// Pads but does not cut: text that is already wide enough comes back unchanged. "abc" centred in 8
// columns has 5 to spare, 2 before and 3 after.
std::string aligned(std::string text, const Field& field) {
  const std::size_t have = columns(text);
  if (have >= field.width)
    return text;
  const std::size_t pad = field.width - have;
  switch (field.align) {
    case ProgressStyle::Align::Left:
      return text + std::string(pad, ' ');
    case ProgressStyle::Align::Right:
      return std::string(pad, ' ') + text;
    case ProgressStyle::Align::Center:
      return std::string(pad / 2, ' ') + text + std::string(pad - pad / 2, ' ');
  }
  return text;
}

// A run of text in one style; `wide` marks the {wide_msg} placeholder.
struct Piece {
  std::string text;
  std::string sgr;
  bool wide = false;
};

// Adds two pieces, the filled cells with the edge and then the empty cells, so that each can have
// its own style. Position 5 of 8 at width 20 gives a fill of 12.5: 12 filled cells, 1 edge cell
// and 7 empty ones.
void append_bar(std::vector<Piece>& pieces, const Field& field, const BarState& state,
                const std::vector<std::string>& chars) {
  const std::size_t width = field.width == 0 ? 20 : field.width;
  // A length of zero counts as complete, which also avoids the division. The clamp keeps a
  // position past the length from overfilling the bar.
  const double fraction =
      state.length == 0
          ? 1.0
          : std::clamp(static_cast<double>(state.position) / static_cast<double>(state.length), 0.0, 1.0);
  const double fill = fraction * static_cast<double>(width);
  const auto filled = std::min(width, static_cast<std::size_t>(std::floor(fill)));
  // An untouched bar and a full one have no edge cell. As the edge needs `filled` below `width`,
  // the subtraction below cannot wrap around.
  const std::size_t head = fill > 0.0 && filled < width ? 1 : 0;
  const std::size_t empty = width - filled - head;

  // A style with too few characters draws blanks in their place.
  auto char_at = [&chars](std::size_t i) { return i < chars.size() ? chars[i] : std::string(" "); };
  std::string done;
  for (std::size_t i = 0; i < filled; ++i)
    done += char_at(0);
  if (head == 1) {
    // Without edge characters the edge is drawn filled; with several, the edge shows how far into its
    // cell the fill has got (the first is the fullest).
    const std::size_t edges = chars.size() > 2 ? chars.size() - 2 : 0;
    // The first character is the full cell and the last the empty one, with the edges between
    // them. With three edges at indexes 1 to 3, a cell half filled gives 3 - min(2, 1) = 2, and
    // one filled to nine tenths gives 3 - 2 = 1.
    std::size_t index = edges == 0 ? 0 : 1;
    if (edges > 1)
      index = edges - std::min(edges - 1, static_cast<std::size_t>((fill - std::floor(fill)) *
                                                                   static_cast<double>(edges)));
    done += char_at(index);
  }
  std::string rest;
  for (std::size_t i = 0; i < empty; ++i)
    rest += char_at(chars.empty() ? 0 : chars.size() - 1);
  pieces.push_back({std::move(done), field.sgr, false});
  pieces.push_back({std::move(rest), field.alt_sgr, false});
}

}  // namespace

ProgressStyle::ProgressStyle(std::string_view template_text, std::string_view progress_chars)
    : template_(template_text), chars_(code_points(progress_chars)) {
  std::string_view rest = template_text;
  std::string literal;
  while (!rest.empty()) {
    const std::size_t open = rest.find('{');
    const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open);
    // A brace without its partner is not an error; the rest of the template is taken as literal
    // text.
    if (close == std::string_view::npos) {
      literal.append(rest);
      break;
    }
    literal.append(rest.substr(0, open));
    if (!literal.empty()) {
      fields_.push_back(literal_field(std::move(literal)));
      // A moved-from string has unspecified contents, so it is emptied before it collects the next
      // run.
      literal.clear();
    }
    fields_.push_back(parse_field(rest.substr(open + 1, close - open - 1)));
    rest.remove_prefix(close + 1);
  }
  if (!literal.empty())
    fields_.push_back(literal_field(std::move(literal)));
}

std::string format_elapsed_precise(std::chrono::nanoseconds elapsed) {
  // Fractions of a second are cut off: 3725.9 seconds gives 01:02:05. Hours are not turned into
  // days and may take more than two digits.
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

std::string render_line(const ProgressStyle& style, const BarState& state, std::size_t width,
                        style::Colors colors) {
  std::vector<Piece> pieces;
  // The first pass only collects texts, because the room for the wide message is known once all
  // the other pieces have been measured.
  for (const Field& field : style.fields()) {
    if (field.key.empty()) {
      pieces.push_back({field.literal, {}, false});
    } else if (field.key == "bar") {
      append_bar(pieces, field, state, style.progress_chars());
    } else if (field.key == "wide_msg") {
      pieces.push_back({state.message, field.sgr, true});
    } else {
      std::string text;
      if (field.key == "elapsed_precise")
        text = format_elapsed_precise(state.elapsed);
      else if (field.key == "pos")
        text = std::to_string(state.position);
      else if (field.key == "len")
        text = std::to_string(state.length);
      else if (field.key == "prefix")
        text = state.prefix;
      else if (field.key == "msg")
        text = state.message;
      // An unknown key leaves the text empty, yet the field still takes up its width in blanks.
      pieces.push_back({aligned(std::move(text), field), field.sgr, false});
    }
  }

  std::size_t fixed = 0;
  for (const Piece& piece : pieces) {
    if (!piece.wide)
      fixed += columns(piece.text);
  }
  // At width 80 with 62 fixed columns the message gets 18. If the fixed pieces already fill the
  // line, it gets none.
  const std::size_t room = width > fixed ? width - fixed : 0;

  std::string line;
  std::size_t left = width;
  for (const Piece& piece : pieces) {
    std::string_view text = piece.text;
    if (piece.wide)
      text = take_columns(text, room);
    // `left` is the hard limit: whatever would pass the full width is cut, fixed pieces included,
    // so the line cannot wrap onto a second row through its length.
    text = take_columns(text, left);
    if (text.empty())
      continue;
    left -= columns(text);
    // Style codes go in after the cutting, so they do not count as columns and cannot be cut in
    // half. The reset keeps a style from running into the next piece.
    const bool styled = colors == style::Colors::On && !piece.sgr.empty();
    if (styled)
      line += piece.sgr;
    line.append(text);
    if (styled)
      line += "\x1b[0m";
  }
  return line;
}

}  // namespace quendal::progress
