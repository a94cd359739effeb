#include "dump/scan.h"

#include "console/print.h"
#include "console/progress.h"
#include "console/text.h"
#include "dump/lines.h"
#include "dump/rows.h"
#include "platform/fd.h"

namespace tollmark {

namespace {

constexpr std::string_view INSERT_INTO = "insert into ";

bool prefix_at(std::string_view line, size_t backtick, std::string_view prefix) {
  const size_t start = backtick - INSERT_INTO.size();
  return line.size() - start >= prefix.size() &&
         ascii_iequals(line.substr(start, prefix.size()), prefix);
}

}  // namespace

LineKind classify_line(std::string_view line, size_t quotes_end) {
  // Full Unicode lower-casing maps only two non-ASCII characters to ASCII
  // letters: U+212A to "k", which no prefix holds, and U+0130 to "i" followed
  // by U+0307, which no prefix holds after an "i". So a prefix occurs in the
  // lowered line exactly when it occurs here up to ASCII case.
  //
  // Every prefix is "insert into " and a back-quoted name, so only the places
  // of back-quotes need looking at.
  const std::string_view quoted = line.substr(0, quotes_end);
  bool has_float = false;
  bool has_int = false;
  for (size_t pos = quoted.find('`', INSERT_INTO.size()); pos != std::string_view::npos;
       pos = quoted.find('`', pos + 1)) {
    if (!ascii_iequals(line.substr(pos - INSERT_INTO.size(), INSERT_INTO.size()), INSERT_INTO)) {
      continue;
    }
    if (prefix_at(line, pos, WEENIE_PREFIX)) return LineKind::Weenie;
    has_float = has_float || prefix_at(line, pos, PROPERTIES_FLOAT_PREFIX);
    has_int = has_int || prefix_at(line, pos, PROPERTIES_INT_PREFIX);
  }
  if (has_float) return LineKind::PropertiesFloat;
  if (has_int) return LineKind::PropertiesInt;
  return LineKind::Other;
}

Result<Creatures> parse_sql(const std::filesystem::path& path, const ScanSettings& settings,
                            int fd) {
  // A dump this run extracted is named after the archive's entry.
  const std::string shown = display_path(path);
  print_stderr("Parsing SQL file: " + (fd >= 0 ? escape_control(shown) : shown) + "\n");
  // A file this run wrote is read from its start.
  if (fd >= 0) {
    if (Status s = seek_to_start(fd); !s) return s.error();
  }
  UniqueFd opened_here;
  Result<int> opened = open_unless_given(fd, path, opened_here);
  if (!opened) return opened.error();
  fd = *opened;
  Result<FileInfo> file = file_info(fd);
  if (!file) return file.error();

  // A pipe's or a device's size says nothing of its length: its bar counts
  // bytes instead of claiming a share of them.
  ProgressBar bar(file->regular ? std::optional(file->size) : std::nullopt, settings.bars);
  bar.set_style(file->regular ? SCAN_BAR_TEMPLATE : SCAN_STREAM_TEMPLATE, BAR_PROGRESS_CHARS);
  LineLimits limits{.max_line = settings.max_line, .limit_name = settings.max_line_name};
  if (file->regular) limits.expected_size = file->size;
  LineReader reader(fd, limits);
  const RowPatterns patterns(settings.force_regex ? RowEngine::Regex : RowEngine::Fastest);
  Creatures creatures(creature_memory());

  std::string_view line;
  while (true) {
    Result<bool> more = reader.next(line);
    if (!more) return more.error();
    if (!*more) break;
    // ASCII is valid UTF-8.
    const Utf8Check utf8 =
        reader.last_line_ascii() ? Utf8Check{line.size(), 0, true, true} : check_utf8(line);
    if (!utf8.ok) return Error("stream did not contain valid UTF-8");
    bar.inc(line.size() + 1);
    Status status;
    switch (classify_line(line, reader.last_line_quotes_end())) {
      case LineKind::Weenie:
        status = collect_weenie_rows(line, utf8.ascii, patterns, creatures);
        break;
      case LineKind::PropertiesFloat:
        status = collect_float_rows(line, utf8.ascii, patterns, creatures);
        break;
      case LineKind::PropertiesInt:
        status = collect_int_rows(line, utf8.ascii, patterns, creatures);
        break;
      case LineKind::Other:
        break;
    }
    if (!status) return status.error();
  }
  opened_here.reset();
  bar.finish_with_message("Parsing complete");
  return creatures;
}

}  // namespace tollmark
