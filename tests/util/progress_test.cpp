/*
 * Pins down the exact text of the progress display: time estimates, byte counts and whole rendered
 * bars with their colour codes. The bar tests set a style, move the position and then render at a
 * fixed width, so the expected strings follow from arithmetic on that width.
 */
#include "util/progress.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tollmark {
namespace {

constexpr const char* GREEN = "\x1b[32m";
constexpr const char* MAGENTA = "\x1b[35m";
constexpr const char* CYAN = "\x1b[36m";
constexpr const char* BLUE = "\x1b[34m";
constexpr const char* RESET = "\x1b[0m";

std::string colour(const char* code, const std::string& text) {
  return code + text + RESET;
}

// Seconds are rounded before a unit is chosen, so 59.6 becomes 60 and shows as "1m". Larger units
// are cut down, so 3599 is "59m". Negative and NaN inputs count as zero.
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
  ProgressBar bar(200, false);
  bar.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  // Half of 200: of the 46 columns, 23 are filled, one is the arrow head and 22 remain.
  bar.inc(100);
  // 80 columns less 34 for the other fields leave 46 for the bar.
  EXPECT_EQ(bar.render(80), colour(GREEN, "⠋") + " [00:00:00] [" +
                                colour(MAGENTA, std::string(23, '#')) +
                                colour(BLUE, ">" + std::string(22, '-')) + "] 50% Parsing SQL...");
}

TEST(ProgressBar, FinishedDownloadBar) {
  ProgressBar bar(3 << 20, false);
  bar.set_style(DOWNLOAD_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  // One of three MiB, so the full position checked below comes from finishing.
  bar.inc(1 << 20);
  bar.finish_with_message("Download complete");
  EXPECT_EQ(bar.position(), bar.length());
  const std::string tail = "] 3.00 MiB/3.00 MiB (0s)";
  const std::string line = bar.render(60);
  const std::string head = colour(GREEN, " ") + " [00:00:00] [" + CYAN + "#";
  EXPECT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  // A full bar has no arrow head.
  EXPECT_EQ(line.find('>'), std::string::npos);
}

// Zero of zero must give 100%, not a division by zero.
TEST(ProgressBar, EmptyLengthIsComplete) {
  ProgressBar bar(0, false);
  bar.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  EXPECT_NE(bar.render(40).find("] 100% Parsing SQL..."), std::string::npos);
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
  // Two decimals from 1024 up: 15971125 / 1048576 is about 15.231, shown as "15.23 MiB".
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_bytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace tollmark
