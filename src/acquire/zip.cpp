#include "acquire/zip.h"

#include <string_view>

#include "acquire/zip_decode.h"
#include "acquire/zip_directory.h"
#include "util/io.h"
#include "util/platform.h"
#include "util/utf8.h"

namespace tollmark {

namespace {

constexpr const char* NO_SQL = "No SQL file found in zip";
constexpr const char* PASSWORD_REQUIRED =
    "unsupported Zip archive: Password required to decrypt file";
constexpr const char* UNSUPPORTED_METHOD =
    "unsupported Zip archive: Compression method not supported";

// A ".sql" name that stays inside the current directory when joined to it:
// not absolute, no ".." component, and no NUL, which would cut the path short;
// on Windows also none of the names that lead elsewhere there.
bool is_wanted_name(std::string_view name) {
  if (name.size() < 4 || name.substr(name.size() - 4) != ".sql") return false;
  if (name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  if (WINDOWS && !is_safe_windows_name(name)) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    if (name.substr(start, slash - start) == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// What opening an entry checks before any decoding: no encryption, a sound
// local header, a method that can be decoded.
Result<ZipDataRange> open_entry(int fd, const ZipEntry& entry) {
  if (entry.flags & (ZIP_FLAG_ENCRYPTED | ZIP_FLAG_STRONG_ENCRYPTION)) {
    return Error(PASSWORD_REQUIRED);
  }
  Result<ZipDataRange> range = locate_entry_data(fd, entry);
  if (!range) return range.error();
  if (!is_supported_method(entry.method)) return Error(UNSUPPORTED_METHOD);
  return range;
}

}  // namespace

Result<WrittenFile> extract_zip(const std::filesystem::path& archive, int archive_fd,
                                std::span<const NamedPath> outputs,
                                const std::vector<TouchedFile>& touched, bool name_now) {
  // An archive this run downloaded is named after the release's asset.
  const std::string shown = display_path(archive);
  print_stderr("Extracting " + (archive_fd >= 0 ? escape_control(shown) : shown) + "...\n");
  UniqueFd opened_here;
  Result<int> fd = open_unless_given(archive_fd, archive, opened_here);
  if (!fd) return fd.error();
  archive_fd = *fd;
  Result<std::vector<ZipEntry>> entries = read_zip_directory(archive_fd);
  if (!entries) return entries.error();

  // Entries are taken in directory order, and one that cannot be opened
  // ends the search even if a later one would match.
  const ZipEntry* selected = nullptr;
  ZipDataRange range;
  for (const ZipEntry& entry : *entries) {
    Result<ZipDataRange> opened = open_entry(archive_fd, entry);
    if (!opened) return opened.error();
    if (is_wanted_name(entry.name)) {
      selected = &entry;
      range = *opened;
      break;
    }
  }
  if (selected == nullptr) return Error(NO_SQL);

  Result<std::filesystem::path> cwd = current_dir();
  if (!cwd) return cwd.error();
  std::filesystem::path output = *cwd / path_from_utf8(selected->name);
  for (const NamedPath& named : outputs) {
    if (Status s = check_distinct(named, {DUMP_ROLE, output, true}); !s) return s.error();
  }
  // Reached from the current directory by the entry's own name.
  Result<StagedFile> staged =
      stage_file(path_from_utf8(selected->name), LinkRule::Replace, std::nullopt,
                 StageGuard{std::string(DUMP_ROLE), output, touched});
  if (!staged) return staged.error();
  if (Status s = decode_entry(archive_fd, *selected, range, staged->fd.get()); !s) {
    return s.error();
  }
  WrittenFile dump{output, std::move(*staged), false};
  if (name_now) {
    if (Status s = name_written_file(dump); !s) return s.error();
  }
  return dump;
}

}  // namespace tollmark
