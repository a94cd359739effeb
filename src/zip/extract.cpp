#include "zip/extract.h"

#include <string_view>

#include "console/print.h"
#include "console/text.h"
#include "files/outside_names.h"
#include "files/run_files.h"
#include "platform/fd.h"
#include "platform/names.h"
#include "zip/decode.h"
#include "zip/directory.h"

namespace tollmark {

namespace {

constexpr const char* NO_SQL = "No SQL file found in zip";
constexpr const char* PASSWORD_REQUIRED =
    "unsupported Zip archive: Password required to decrypt file";
constexpr const char* UNSUPPORTED_METHOD =
    "unsupported Zip archive: Compression method not supported";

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
                                const RunFiles& files, bool name_now, DecodedReader* reader) {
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
      if (is_hidden_name(entry.name)) {
        return Error("refusing to extract " + escape_control(entry.name) +
                     ": the archive names a hidden file or folder");
      }
      selected = &entry;
      range = *opened;
      break;
    }
  }
  if (selected == nullptr) return Error(NO_SQL);

  Result<std::filesystem::path> cwd = current_dir();
  if (!cwd) return cwd.error();
  std::filesystem::path output = *cwd / path_from_utf8(selected->name);
  const RunFile dump_file{std::string(DUMP_ROLE), output, true};
  if (Status s = check_distinct_from_outputs(files, dump_file); !s) return s.error();
  // Reached from the current directory by the entry's own name.
  Result<StagedFile> staged = stage_file(path_from_utf8(selected->name), LinkRule::Replace,
                                         std::nullopt, StageGuard{dump_file, files.touched});
  if (!staged) return staged.error();
  if (Status s = decode_entry(archive_fd, *selected, range, staged->fd.get(), reader); !s) {
    return s.error();
  }
  WrittenFile dump{output, std::move(*staged), false};
  if (name_now) {
    if (Status s = name_written_file(dump); !s) return s.error();
  }
  return dump;
}

}  // namespace tollmark
