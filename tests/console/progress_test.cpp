#include "console/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "dump/scan.h"
#include "net/download.h"
#include "support/terminal.h"

namespace tollmark {
namespace {

using test::columns;
using test::shown;

constexpr const char* GREEN = "\x1b[32m";
constexpr const char* MAGENTA = "\x1b[35m";
constexpr const char* CYAN = "\x1b[36m";
constexpr const char* BLUE = "\x1b[34m";
constexpr const char* RESET = "\x1b[0m";

std::string colour(const char* code, const std::string& text) {
  return code + text + RESET;
}

// Rendered as a terminal would show it, without drawing anything.
constexpr BarStyle UNDRAWN{.draw = false, .colour = true};

TEST(ProgressBar, TerminalConventions) {
  struct Case {
    bool terminal;
    std::string term;
    std::string no_color;
    bool draw;
    bool colour;
  };
  const Case cases[] = {
      {true, "xterm-256color", "", true, true},
      {true, "", "", true, true},
      {true, "xterm", "1", true, false},
      {true, "xterm", "0", true, false},  // any value but the empty one
      {true, "dumb", "", false, false},
      {true, "dumb", "1", false, false},
      {false, "xterm", "", false, false},
  };
  for (const Case& c : cases) {
    const BarStyle style = bar_style(c.terminal, c.term, c.no_color);
    EXPECT_EQ(style.draw, c.draw) << c.terminal << " " << c.term << " " << c.no_color;
    EXPECT_EQ(style.colour, c.colour) << c.terminal << " " << c.term << " " << c.no_color;
  }
  // Without colour, the same line without escape sequences.
  ProgressBar plain(200, {.draw = false, .colour = false});
  plain.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  ProgressBar coloured(200, UNDRAWN);
  coloured.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  EXPECT_EQ(plain.render(80).find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.render(80), shown(coloured.render(80)));
}

TEST(ProgressBar, TimeEstimates) {
  const std::pair<double, const char*> cases[] = {
      {0, "0s"},
      {0.4, "0s"},
      {59.4, "59s"},
      {59.6, "1m"},
      {3599, "59m"},
      {3600, "1h"},
      {-5, "0s"},
      {std::nan(""), "0s"},
      // A server's declared length at a trickle: clamped, never undefined.
      {9e18, "1000000h"},
      {1e300, "1000000h"},
      {INFINITY, "1000000h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_eta(seconds), text) << seconds;
}

TEST(ProgressBar, ScanTemplateFillsTheLine) {
  ProgressBar bar(200, UNDRAWN);
  bar.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  bar.inc(100);
  // 80 columns less 34 for the other fields leave 46 for the bar.
  EXPECT_EQ(bar.render(80), colour(GREEN, "⠋") + " [00:00:00] [" +
                                colour(MAGENTA, std::string(23, '#')) +
                                colour(BLUE, ">" + std::string(22, '-')) + "] 50% Parsing SQL...");
}

TEST(ProgressBar, FinishedDownloadBar) {
  ProgressBar bar(3 << 20, UNDRAWN);
  bar.set_style(DOWNLOAD_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  bar.inc(1 << 20);
  bar.finish_with_message("Download complete");
  EXPECT_EQ(bar.position(), bar.length());
  const std::string tail = "] 3.00 MiB/3.00 MiB (0s)";
  const std::string line = bar.render(60);
  const std::string head = colour(GREEN, " ") + " [00:00:00] [" + CYAN + "#";
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_EQ(line.find('>'), std::string::npos);
}

TEST(ProgressBar, EmptyLengthIsComplete) {
  ProgressBar bar(0, UNDRAWN);
  bar.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  EXPECT_NE(bar.render(40).find("] 100% Parsing SQL..."), std::string::npos);
}

// A bar of each template part way through.
struct Styled {
  const char* label;
  std::string_view tmpl;
  std::optional<uint64_t> length;
  uint64_t position;
};
const Styled STYLED[] = {
    {"scan", SCAN_BAR_TEMPLATE, 200, 100},
    {"download", DOWNLOAD_BAR_TEMPLATE, 3 << 20, 1 << 20},
    {"stream", SCAN_STREAM_TEMPLATE, std::nullopt, 1536},
};

ProgressBar styled(const Styled& s) {
  ProgressBar bar(s.length, UNDRAWN);
  bar.set_style(s.tmpl, BAR_PROGRESS_CHARS);
  bar.inc(s.position);
  return bar;
}

TEST(ProgressBar, NeverWiderThanTheTerminal) {
  for (const Styled& s : STYLED) {
    const ProgressBar bar = styled(s);
    // A bar fills any width; a line without one is as long as its fields.
    const size_t natural = s.length ? SIZE_MAX : columns(shown(bar.render(1000)));
    for (const unsigned width : {0u, 1u, 5u, 20u, 30u, 33u, 34u, 35u, 60u, 80u, 120u, 300u}) {
      EXPECT_EQ(columns(shown(bar.render(width))), std::min<size_t>(width, natural))
          << s.label << " at " << width;
    }
  }
}

TEST(ProgressBar, FixedFieldsComeFirstAndTheLineIsCut) {
  struct Case {
    size_t styled;  // index in STYLED
    unsigned width;
    const char* shown;
  };
  const Case cases[] = {
      {0, 30, "⠋ [00:00:00] [] 50% Parsing SQ"},
      {0, 34, "⠋ [00:00:00] [] 50% Parsing SQL..."},
      {0, 35, "⠋ [00:00:00] [>] 50% Parsing SQL..."},
      {0, 36, "⠋ [00:00:00] [#>] 50% Parsing SQL..."},
      {1, 30, "⠋ [00:00:00] [] 1.00 MiB/3.00 "},
      {1, 11, "⠋ [00:00:00"},
      {2, 30, "⠋ [00:00:00] 1.50 KiB Parsing "},
      {2, 80, "⠋ [00:00:00] 1.50 KiB Parsing SQL..."},
      {2, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(styled(STYLED[c.styled]).render(c.width)), c.shown)
        << STYLED[c.styled].label << " at " << c.width;
  }
  // A coloured field cut short still ends its colour.
  EXPECT_EQ(styled(STYLED[0]).render(1), colour(GREEN, "⠋"));
  ProgressBar bar(4096, UNDRAWN);
  bar.set_style("{bytes:.cyan} of {total_bytes:.blue}", BAR_PROGRESS_CHARS);
  bar.inc(1);
  EXPECT_EQ(bar.render(10), colour(CYAN, "1 B") + " of " + colour(BLUE, "4.0"));
}

TEST(ProgressBar, UnknownLengthClaimsNoShare) {
  ProgressBar stream = styled(STYLED[2]);
  EXPECT_EQ(stream.render(80), colour(GREEN, "⠋") + " [00:00:00] 1.50 KiB Parsing SQL...");
  stream.finish_with_message("Parsing complete");
  EXPECT_EQ(stream.position(), 1536u);
  EXPECT_EQ(stream.length(), std::nullopt);
  EXPECT_EQ(stream.render(80), colour(GREEN, " ") + " [00:00:00] 1.50 KiB Parsing SQL...");
  // The bar templates, given no length: an empty bar, no figure of a whole.
  const std::pair<std::string_view, const char*> cases[] = {
      {SCAN_BAR_TEMPLATE, "  [00:00:00] [--------] ?% Parsing SQL..."},
      {DOWNLOAD_BAR_TEMPLATE, "  [00:00:00] [-----------] 1.50 KiB/? (?)"},
  };
  for (const auto& [tmpl, text] : cases) {
    ProgressBar bar(std::nullopt, UNDRAWN);
    bar.set_style(tmpl, BAR_PROGRESS_CHARS);
    bar.inc(1536);
    bar.finish_with_message("done");
    EXPECT_EQ(shown(bar.render(41)), text) << tmpl;
  }
}

TEST(ProgressBar, HumanBytes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {5u << 20, "5.00 MiB"},
      {15971125, "15.23 MiB"},
      {3ull << 30, "3.00 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_bytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace tollmark
