// A terminal progress bar on standard error, drawn from a template such as
// "{spinner:.green} [{elapsed_precise}] [{wide_bar:.cyan/blue}] {bytes}".
// It draws only when standard error is a terminal that takes redraws, so
// that scripts, logs and dumb consoles see the message lines alone, and
// never wider than the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark {

// Done part, head, rest.
inline constexpr std::string_view BAR_PROGRESS_CHARS = "#>-";

// How bars are shown; decided once per run, from the terminal's
// conventions (see bar_style).
struct BarStyle {
  bool draw = false;    // redrawn on standard error
  bool colour = false;  // with colour escape sequences
};

// Bars are drawn only when standard error is a terminal and TERM is not
// "dumb" (a console that takes no escape sequence, such as Emacs' shell);
// they are coloured unless NO_COLOR is set and not empty (no-color.org).
BarStyle bar_style(bool stderr_is_terminal, std::string_view term, std::string_view no_color);

class ProgressBar {
 public:
  // A bar of `length` units at position 0, or of unknown length, shown as
  // `style` says (never drawn by default). Without a length the bar has no
  // done part and the percentage, total and estimate show "?": no share is
  // ever claimed.
  explicit ProgressBar(std::optional<uint64_t> length, BarStyle style = {});
  // A bar drawn and not finished (its stage failed) is cleared from its row,
  // so that the error report starts a line of its own.
  ~ProgressBar();
  ProgressBar(ProgressBar&&) = default;
  ProgressBar& operator=(ProgressBar&&) = default;

  // Sets the template and the three progress characters.
  void set_style(std::string_view tmpl, std::string_view progress_chars);
  // Advances by `delta`, redrawing at most 20 times a second.
  void inc(uint64_t delta) {
    position_ += delta;
    if (style_.draw) maybe_draw();
  }
  // Moves to the full length (if known) and draws a last time, leaving the
  // bar shown.
  void finish_with_message(std::string_view message);

  uint64_t position() const { return position_; }
  std::optional<uint64_t> length() const { return length_; }

  // The line for the current state at a terminal `width` columns wide: the
  // bar takes the columns the other fields leave, and when they alone are
  // wider, the line is cut at `width` columns.
  std::string render(unsigned width) const;

 private:
  struct Segment {
    std::string literal;    // text outside braces, or empty for a field
    std::string field;      // field name, e.g. "wide_bar"
    std::string style;      // colour of the field (done part for bars)
    std::string alt_style;  // colour of the rest of a bar
  };

  void maybe_draw();
  void draw();

  std::optional<uint64_t> length_;
  uint64_t position_ = 0;
  BarStyle style_;
  bool drawn_once_ = false;
  bool finished_ = false;
  unsigned ticks_ = 0;
  std::string message_;
  std::vector<Segment> segments_;
  std::string chars_ = std::string(BAR_PROGRESS_CHARS);
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// Longest time estimate shown (about 114 years): beyond it the figure means
// nothing, and a larger one would not fit the integer it is printed from.
inline constexpr double MAX_ETA_SECONDS = 3600.0 * 1'000'000;

// "42s", "5m" or "3h": an estimate of seconds left, rounded, clamped to
// 0..MAX_ETA_SECONDS (NaN counts as 0).
std::string format_eta(double seconds);

// "1.50 MiB"-style byte count with powers-of-1024 prefixes.
std::string human_bytes(uint64_t bytes);

}  // namespace tollmark
