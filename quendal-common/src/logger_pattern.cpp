/*
 * Renders log records into lines by a pattern that is split up once and reused. log_pattern puts
 * the program name into the fixed pattern, the PatternEncoder constructor cuts the result into
 * segments, and encode walks those in order for each record. Text that is not a known directive is
 * kept as it stands, so a pattern is never rejected. mask_url_passwords works apart from this, on
 * message text before it is encoded.
 */
#include <fmt/format.h>

#include <ctime>
#include <quendal/common/logger.hpp>

namespace quendal::logger {
namespace {

// With the program "tool", an Info record "up" ends as "[tool] INFO - up" and a line feed, after a
// bracketed UTC time with milliseconds.
constexpr std::string_view kPattern = "[{d(%Y-%m-%dT%H:%M:%S%.3fZ)(utc)}] [(program)] {l} - {m}{n}";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Directive {
  // The name and the arguments are views into the pattern, so they must not outlive it; the
  // encoder copies the date format it keeps.
  std::string_view name;
  std::vector<std::string_view> args;
  std::size_t end = 0;  // one past the closing brace
};

// The directive "{name(arg)(arg)...}" that opens at `open`, or nothing when the text there is not
// one. Parentheses nest inside an argument.
std::optional<Directive> parse_directive(std::string_view pattern, std::size_t open) {
  std::size_t i = open + 1;
  while (i < pattern.size() && is_name_char(pattern[i]))
    ++i;
  if (i == open + 1)
    return std::nullopt;
  Directive directive;
  directive.name = pattern.substr(open + 1, i - open - 1);
  while (i < pattern.size() && pattern[i] == '(') {
    // `start` is just after the opening parenthesis, and the depth count finds its partner:
    // "(%H(x))(utc)" gives the arguments "%H(x)" and "utc".
    const std::size_t start = ++i;
    int depth = 1;
    for (; i < pattern.size(); ++i) {
      if (pattern[i] == '(')
        ++depth;
      else if (pattern[i] == ')' && --depth == 0)
        break;
    }
    if (depth != 0)
      return std::nullopt;
    directive.args.push_back(pattern.substr(start, i - start));
    ++i;
  }
  if (i >= pattern.size() || pattern[i] != '}')
    return std::nullopt;
  directive.end = i + 1;
  return directive;
}

void append_time(std::string& out, std::string_view format, std::chrono::system_clock::time_point now,
                 bool utc) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(now.time_since_epoch());
  auto secs = duration_cast<seconds>(since);
  long long nanos = (since - secs).count();
  if (nanos < 0) {
    // For times before the epoch the cast to seconds rounds towards zero and leaves a negative
    // rest. A time of -0.25 s starts as 0 s and -250,000,000 ns, and becomes -1 s and 750,000,000
    // ns.
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // The _r forms fill the caller's struct, so threads encoding at once do not share a result
  // buffer.
  if (utc)
    gmtime_r(&tt, &tm);
  else
    localtime_r(&tt, &tm);

  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      continue;
    }
    switch (format[i + 1]) {
      case 'Y':
        out += fmt::format("{:04}", tm.tm_year + 1900);
        break;
      case 'm':
        out += fmt::format("{:02}", tm.tm_mon + 1);
        break;
      case 'd':
        out += fmt::format("{:02}", tm.tm_mday);
        break;
      case 'H':
        out += fmt::format("{:02}", tm.tm_hour);
        break;
      case 'M':
        out += fmt::format("{:02}", tm.tm_min);
        break;
      case 'S':
        out += fmt::format("{:02}", tm.tm_sec);
        break;
      case '%':
        out.push_back('%');
        break;
      case '.':
        // Matches "%.Nf" with N from 1 to 9. Digits are cut, not rounded: 678,900,000 ns with N =
        // 3 is divided by ten six times and gives ".678". Padding keeps leading zeros, so
        // 5,000,000 ns gives ".005".
        if (i + 3 < format.size() && format[i + 2] >= '1' && format[i + 2] <= '9' && format[i + 3] == 'f') {
          const int digits = format[i + 2] - '0';
          long long fraction = nanos;
          for (int d = digits; d < 9; ++d)
            fraction /= 10;
          out += fmt::format(".{:0{}}", fraction, digits);
          // Three steps here and one from the loop pass the four characters. The continue skips
          // the extra step after the switch.
          i += 3;
          continue;
        }
        out.push_back('%');
        continue;
      default:
        // Only the percent sign is written; the character after it is then handled as plain text,
        // so "%q" comes out unchanged.
        out.push_back('%');
        continue;
    }
    ++i;
  }
}

}  // namespace

PatternEncoder::PatternEncoder(std::string_view pattern) {
  std::string text;
  const auto flush_text = [&] {
    if (!text.empty())
      segments_.push_back(Segment{Segment::Kind::Text, std::move(text), true});
    // A moved-from string has no defined content, so it is cleared before it collects text again.
    text.clear();
  };
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    // A doubled brace stands for one literal brace and is tested before directives, so "{{l}}"
    // gives the text "{l}" and not the level.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      text.push_back(c);
      i += 2;
      continue;
    }
    if (c == '{') {
      if (const std::optional<Directive> d = parse_directive(pattern, i)) {
        // Stays empty when the name or its arguments do not fit, and the brace then falls through
        // to plain text: "{l(x)}" and "{d}" are both printed literally. A date without a second
        // argument uses local time.
        std::optional<Segment> segment;
        if (d->args.empty() && d->name == "l")
          segment = Segment{Segment::Kind::Level, {}, true};
        else if (d->args.empty() && d->name == "m")
          segment = Segment{Segment::Kind::Message, {}, true};
        else if (d->args.empty() && d->name == "n")
          segment = Segment{Segment::Kind::Newline, {}, true};
        else if (d->name == "d" && (d->args.size() == 1 ||
                                    (d->args.size() == 2 && (d->args[1] == "utc" || d->args[1] == "local"))))
          segment = Segment{Segment::Kind::Date, std::string(d->args[0]),
                            d->args.size() == 2 && d->args[1] == "utc"};
        if (segment) {
          // The text gathered so far must become a segment first, or it would appear after the
          // directive it precedes.
          flush_text();
          segments_.push_back(std::move(*segment));
          i = d->end;
          continue;
        }
      }
    }
    text.push_back(c);
    ++i;
  }
  flush_text();
}

// Appends to `out` without clearing it. It changes no member, so several threads may use one
// encoder at once.
void PatternEncoder::encode(std::string& out, const log::Record& record,
                            std::chrono::system_clock::time_point now) const {
  for (const Segment& segment : segments_) {
    switch (segment.kind) {
      case Segment::Kind::Text:
        out += segment.text;
        break;
      case Segment::Kind::Date:
        append_time(out, segment.text, now, segment.utc);
        break;
      case Segment::Kind::Level:
        out += log::level_name(record.level);
        break;
      case Segment::Kind::Message:
        out += record.message;
        break;
      case Segment::Kind::Newline:
        out.push_back('\n');
        break;
    }
  }
}

std::string log_pattern(std::string_view program) {
  constexpr std::string_view kPlaceholder = "(program)";
  std::string pattern;
  std::size_t from = 0;
  // The search goes on behind the placeholder in kPattern, so an inserted program name is not
  // searched itself.
  for (std::size_t at; (at = kPattern.find(kPlaceholder, from)) != std::string_view::npos;
       from = at + kPlaceholder.size()) {
    pattern.append(kPattern.substr(from, at - from));
    pattern.append(program);
  }
  pattern.append(kPattern.substr(from));
  return pattern;
}

std::string mask_url_passwords(std::string_view message) {
  // Where an authority ends: its delimiters, and characters that end a URL quoted in running text.
  constexpr std::string_view kAuthorityEnd = "/\\?# \t\r\n\f\v\"'`<>";
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = message.find("://", pos)) != std::string_view::npos) {
    const std::size_t start = pos + 3;
    std::size_t end = message.find_first_of(kAuthorityEnd, start);
    if (end == std::string_view::npos)
      end = message.size();
    const std::string_view authority = message.substr(start, end - start);
    // The last "@" ends the password, which may contain one itself, and the first ":" ends the
    // user name: "u:p@q@host" becomes "u:***@host".
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    // Without a colon `colon` is npos, the largest value, and the first comparison fails. The
    // second leaves an empty password, as in "u:@host", unchanged.
    if (at != std::string_view::npos && colon < at && colon + 1 < at) {
      out.append(message.substr(copied, start + colon + 1 - copied));
      out.append("***");
      copied = start + at;
    }
    // Never goes back before `start`, so an empty authority still moves the search past this
    // "://".
    pos = end > start ? end : start;
  }
  // Masking sets `copied` beyond the "://", so zero means that nothing was masked.
  if (copied == 0)
    return std::string(message);
  out.append(message.substr(copied));
  return out;
}

}  // namespace quendal::logger
