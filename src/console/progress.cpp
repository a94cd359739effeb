#include "console/progress.h"

#include <algorithm>
#include <cstdio>

#include "console/print.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tollmark {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(50);
constexpr const char* SPINNER_FRAMES[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr size_t SPINNER_FRAME_COUNT = std::size(SPINNER_FRAMES);

const char* ansi_colour(std::string_view name) {
  if (name == "green") return "\x1b[32m";
  if (name == "cyan") return "\x1b[36m";
  if (name == "blue") return "\x1b[34m";
  if (name == "magenta") return "\x1b[35m";
  return "";
}

std::string coloured(std::string_view text, std::string_view colour) {
  const char* code = ansi_colour(colour);
  if (*code == '\0' || text.empty()) return std::string(text);
  return std::string(code) + std::string(text) + "\x1b[0m";
}

unsigned terminal_width() {
  return terminal_columns(STDERR_FD).value_or(80);
}

// Display columns of UTF-8 text without escape sequences: one per character.
size_t columns(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` columns of `text`, whole characters.
std::string_view first_columns(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// Text shown in one colour (none when empty).
struct Piece {
  std::string text;
  std::string_view colour;
};

// The pieces in at most `width` columns: the first piece that does not fit
// is cut there, and the rest dropped. A line as wide as the terminal or
// narrower stays on its row, so that "\r" returns to its start.
std::string fit(const std::vector<Piece>& pieces, size_t width, bool colour) {
  std::string line;
  size_t left = width;
  for (const Piece& piece : pieces) {
    const std::string_view text = first_columns(piece.text, left);
    line += colour ? coloured(text, piece.colour) : std::string(text);
    left -= columns(text);
  }
  return line;
}

std::string format_hms(std::chrono::seconds total) {
  const long long s = total.count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

}  // namespace

std::string format_eta(double seconds) {
  // A server's length and rate can make the estimate anything, even NaN;
  // clamped first, so the conversion is always defined.
  if (!(seconds > 0)) seconds = 0;
  const long long s = static_cast<long long>(std::min(seconds, MAX_ETA_SECONDS) + 0.5);
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  return std::to_string(s / 3600) + "h";
}

std::string human_bytes(uint64_t bytes) {
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f %s", value, UNITS[unit]);
  return buf;
}

BarStyle bar_style(bool stderr_is_terminal, std::string_view term, std::string_view no_color) {
  const bool draw = stderr_is_terminal && term != "dumb";
  return {.draw = draw, .colour = draw && no_color.empty()};
}

ProgressBar::ProgressBar(std::optional<uint64_t> length, BarStyle style)
    : length_(length), style_(style), start_(std::chrono::steady_clock::now()) {
  set_style("{wide_bar} {percent}%", BAR_PROGRESS_CHARS);
}

ProgressBar::~ProgressBar() {
  if (style_.draw && drawn_once_ && !finished_) print_stderr("\r\x1b[K");
}

void ProgressBar::set_style(std::string_view tmpl, std::string_view progress_chars) {
  segments_.clear();
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t open = tmpl.find('{', i);
    const size_t close = open == std::string_view::npos ? open : tmpl.find('}', open);
    if (close == std::string_view::npos) {
      segments_.push_back({std::string(tmpl.substr(i)), "", "", ""});
      break;
    }
    if (open > i) segments_.push_back({std::string(tmpl.substr(i, open - i)), "", "", ""});
    std::string_view spec = tmpl.substr(open + 1, close - open - 1);
    Segment field;
    const size_t colon = spec.find(':');
    field.field = std::string(spec.substr(0, colon));
    if (colon != std::string_view::npos) {
      std::string_view style = spec.substr(colon + 1);
      if (!style.empty() && style.front() == '.') style.remove_prefix(1);
      const size_t slash = style.find('/');
      field.style = std::string(style.substr(0, slash));
      if (slash != std::string_view::npos) {
        field.alt_style = std::string(style.substr(slash + 1));
      }
    }
    segments_.push_back(std::move(field));
    i = close + 1;
  }
  chars_ = std::string(progress_chars);
}

void ProgressBar::finish_with_message(std::string_view message) {
  message_ = std::string(message);
  if (length_) position_ = *length_;
  finished_ = true;
  if (!style_.draw) return;
  draw();
  print_stderr("\n");
}

void ProgressBar::maybe_draw() {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_once_ && now - last_draw_ < REDRAW_INTERVAL) return;
  last_draw_ = now;
  draw();
}

void ProgressBar::draw() {
  drawn_once_ = true;
  ++ticks_;
  // The row is cleared before the line is drawn, not after: a line as wide
  // as the terminal leaves the cursor on its last column, and a clear there
  // erases that column's character on VT100-like terminals.
  print_stderr("\r\x1b[K" + render(terminal_width()));
}

std::string ProgressBar::render(unsigned width) const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  // Done part of the whole; none without a length.
  std::optional<double> fraction;
  if (length_) {
    fraction = *length_ == 0
                   ? 1.0
                   : std::min(1.0, static_cast<double>(position_) / static_cast<double>(*length_));
  }
  // Every field but the bar first, so the bar can take the columns left.
  std::vector<std::string> texts(segments_.size());
  size_t used = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& s = segments_[i];
    std::string text;
    if (s.field.empty()) {
      text = s.literal;
    } else if (s.field == "spinner") {
      text = finished_ && !message_.empty() ? " " : SPINNER_FRAMES[ticks_ % SPINNER_FRAME_COUNT];
    } else if (s.field == "elapsed_precise") {
      text = format_hms(std::chrono::duration_cast<std::chrono::seconds>(elapsed));
    } else if (s.field == "bytes") {
      text = human_bytes(position_);
    } else if (s.field == "total_bytes") {
      text = length_ ? human_bytes(*length_) : "?";
    } else if (s.field == "percent") {
      text = fraction ? std::to_string(static_cast<unsigned>(*fraction * 100.0)) : "?";
    } else if (s.field == "eta") {
      const double secs = std::chrono::duration<double>(elapsed).count();
      const double rate = secs > 0 ? static_cast<double>(position_) / secs : 0;
      if (length_) {
        const double left = static_cast<double>(*length_ - std::min(*length_, position_));
        text = format_eta(rate > 0 ? left / rate : 0);
      } else {
        text = "?";
      }
    } else if (s.field == "msg") {
      text = message_;
    }
    if (s.field != "wide_bar") used += columns(text);
    texts[i] = std::move(text);
  }
  const size_t bar_width = width > used ? width - used : 0;
  std::vector<Piece> pieces;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& s = segments_[i];
    if (s.field != "wide_bar") {
      pieces.push_back({std::move(texts[i]), s.field.empty() ? std::string_view() : s.style});
      continue;
    }
    const size_t filled =
        fraction ? std::min(bar_width, static_cast<size_t>(*fraction * bar_width)) : 0;
    const size_t head = fraction && filled < bar_width && position_ > 0 ? 1 : 0;
    std::string done(filled, chars_.size() > 0 ? chars_[0] : '#');
    std::string rest;
    if (head) rest += chars_.size() > 1 ? chars_[1] : '>';
    rest.append(bar_width - filled - head, chars_.size() > 2 ? chars_[2] : '-');
    pieces.push_back({std::move(done), s.style});
    pieces.push_back({std::move(rest), s.alt_style});
  }
  return fit(pieces, width, style_.colour);
}

}  // namespace tollmark
