#include "dump/scan.h"

#include "console/print.h"
#include "console/progress.h"
#include "console/text.h"
#include "dump/lines.h"
#include "dump/rows.h"
#include "platform/fd.h"
#include "platform/os_error.h"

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

namespace {

// One line of the dump into the table; `reader` tells what its search for
// the line's end saw.
Status scan_line(const LineReader& reader, std::string_view line, const RowPatterns& patterns,
                 Creatures& creatures) {
  // ASCII is valid UTF-8.
  const Utf8Check utf8 =
      reader.last_line_ascii() ? Utf8Check{line.size(), 0, true, true} : check_utf8(line);
  if (!utf8.ok) return Error("stream did not contain valid UTF-8");
  switch (classify_line(line, reader.last_line_quotes_end())) {
    case LineKind::Weenie:
      return collect_weenie_rows(line, utf8.ascii, patterns, creatures);
    case LineKind::PropertiesFloat:
      return collect_float_rows(line, utf8.ascii, patterns, creatures);
    case LineKind::PropertiesInt:
      return collect_int_rows(line, utf8.ascii, patterns, creatures);
    case LineKind::Other:
      break;
  }
  return {};
}

RowEngine engine_of(const ScanSettings& settings) {
  return settings.force_regex ? RowEngine::Regex : RowEngine::Fastest;
}

LineLimits limits_of(const ScanSettings& settings) {
  return {.max_line = settings.max_line, .limit_name = settings.max_line_name};
}

void print_parsing(const std::filesystem::path& path, bool written_here) {
  // A dump this run extracted is named after the archive's entry.
  const std::string shown = display_path(path);
  print_stderr("Parsing SQL file: " + (written_here ? escape_control(shown) : shown) + "\n");
}

}  // namespace

Result<Creatures> parse_sql(const std::filesystem::path& path, const ScanSettings& settings, int fd,
                            const ByteTap& tap) {
  print_parsing(path, fd >= 0);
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
  LineLimits limits = limits_of(settings);
  if (file->regular) limits.expected_size = file->size;
  LineReader reader(fd, limits);
  if (tap) reader.tap(tap);
  const RowPatterns patterns(engine_of(settings));
  Creatures creatures(creature_memory(file->regular ? file->size : UINT64_MAX));

  std::string_view line;
  while (true) {
    Result<bool> more = reader.next(line);
    if (!more) return more.error();
    if (!*more) break;
    bar.inc(line.size() + 1);
    if (Status s = scan_line(reader, line, patterns, creatures); !s) return s.error();
  }
  opened_here.reset();
  bar.finish_with_message("Parsing complete");
  return creatures;
}

FedScan::FedScan(const ScanSettings& settings)
    : reader_(-1, limits_of(settings)), patterns_(engine_of(settings)) {}

void FedScan::expect(uint64_t size) {
  reader_.expect(size);
  expected_ = size;
}

Creatures& FedScan::table() {
  if (!creatures_) creatures_.emplace(creature_memory(expected_.value_or(UINT64_MAX)));
  return *creatures_;
}

std::span<char> FedScan::room() {
  if (error_) return {};
  Result<std::span<char>> room = reader_.room();
  if (!room) stop(room.error());
  return room ? *room : std::span<char>();
}

void FedScan::take(size_t size) {
  fed_ += size;
  if (error_) return;  // a stopped scan keeps nothing
  reader_.add(size);
  scan_lines();
}

void FedScan::scan_lines() {
  try {
    std::string_view line;
    while (!error_) {
      Result<bool> more = reader_.next(line);
      if (!more) return stop(more.error());
      if (!*more) return;
      if (Status s = scan_line(reader_, line, patterns_, table()); !s) stop(s.error());
    }
  } catch (const std::bad_alloc&) {
    // Found early, reported where the scan would have met it: after the
    // extraction, which goes on meanwhile. The table goes first, to make
    // room for the report.
    creatures_.reset();
    stop(os_error(ENOMEM));
  }
}

void FedScan::stop(Error error) {
  error_ = std::move(error);
  reader_.discard();
  creatures_.reset();
}

Result<Creatures> finish_fed_scan(const std::filesystem::path& path, FedScan& scan,
                                  const ScanSettings& settings) {
  print_parsing(path, true);
  ProgressBar bar(scan.fed_, settings.bars);
  bar.set_style(SCAN_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
  if (!scan.error_) {
    scan.reader_.end();
    scan.scan_lines();
  }
  if (scan.error_) return *scan.error_;
  bar.inc(scan.fed_);
  bar.finish_with_message("Parsing complete");
  return std::move(scan.table());
}

}  // namespace tollmark
