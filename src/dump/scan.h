// The dump scanner: reads the SQL dump once, line by line, and hands the
// insert lines of the three weenie tables to their row operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/progress.h"
#include "dump/lines.h"
#include "dump/rows.h"
#include "resists/resists.h"
#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

// Which table a line inserts into, judged by its statement prefix.
enum class LineKind { Weenie, PropertiesFloat, PropertiesInt, Other };

// The statement prefixes, matched without regard to ASCII letter case.
inline constexpr std::string_view WEENIE_PREFIX = "insert into `weenie` ";
inline constexpr std::string_view PROPERTIES_FLOAT_PREFIX =
    "insert into `weenie_properties_float` ";
inline constexpr std::string_view PROPERTIES_INT_PREFIX = "insert into `weenie_properties_int` ";

// The kind of `line`: the first of the three prefixes, in the order above,
// that occurs anywhere in it. Back-quotes are looked for only before
// `quotes_end`, where the caller knows that none lies beyond.
LineKind classify_line(std::string_view line, size_t quotes_end = std::string_view::npos);

// The scan's progress bar, and the one of a pipe or device, whose length is
// not known before its end: a spinner and the bytes read so far.
inline constexpr std::string_view SCAN_BAR_TEMPLATE =
    "{spinner:.green} [{elapsed_precise}] [{wide_bar:.magenta/blue}] "
    "{percent}% Parsing SQL...";
inline constexpr std::string_view SCAN_STREAM_TEMPLATE =
    "{spinner:.green} [{elapsed_precise}] {bytes} Parsing SQL...";

// What the environment sets for the scan.
struct ScanSettings {
  uint64_t max_line = DEFAULT_MAX_LINE;
  std::string max_line_name;  // where max_line is set, for its message
  // Every insert line through the regular expressions instead of the
  // hand-written matchers (same result, slower; for tests and benchmarks).
  bool force_regex = false;
  BarStyle bars;  // never drawn unless given
};

// Scans the dump at `path` into the creature table, printing "Parsing SQL
// file: {}" and a progress bar on standard error. With `fd`, reads the dump
// already open there (a file this run wrote) from its start instead of
// opening `path`. A regular file must yield exactly the bytes of its size at
// open. `tap`, when given, is handed every byte as it is read.
Result<Creatures> parse_sql(const std::filesystem::path& path, const ScanSettings& settings = {},
                            int fd = -1, const ByteTap& tap = {});

// A scan fed the dump's bytes while another stage makes them (an
// extraction), which lends it their memory: lines are scanned as they
// complete, and the first error stops the scan, not the feeding.
class FedScan {
 public:
  explicit FedScan(const ScanSettings& settings);

  // The dump's expected size, before any byte.
  void expect(uint64_t size);
  // Memory for the next bytes; empty once the scan has stopped.
  std::span<char> room();
  // The next `size` bytes of the last room, after those taken from it
  // already, hold the next bytes. May be called on another thread than
  // room(), though never while room() runs.
  void take(size_t size);

 private:
  friend Result<Creatures> finish_fed_scan(const std::filesystem::path&, FedScan&,
                                           const ScanSettings&);
  void scan_lines();
  void stop(Error error);
  // The table, made at its first use for the size expected.
  Creatures& table();

  LineReader reader_;
  RowPatterns patterns_;
  std::optional<uint64_t> expected_;
  std::optional<Creatures> creatures_;
  uint64_t fed_ = 0;
  std::optional<Error> error_;
};

// Once every byte of the dump at `path` has been fed to `scan`: prints what
// parse_sql prints for a dump this run wrote, and gives the table or the
// scan's first error, as parse_sql would have.
Result<Creatures> finish_fed_scan(const std::filesystem::path& path, FedScan& scan,
                                  const ScanSettings& settings = {});

}  // namespace tollmark
