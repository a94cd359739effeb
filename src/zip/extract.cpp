#include "zip/extract.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "console/print.h"
#include "console/text.h"
#include "files/outside_names.h"
#include "files/run_files.h"
#include "platform/fd.h"
#include "platform/names.h"
#include "zip/decode.h"
#include "zip/directory.h"
#include "zip/file_region.h"

namespace tollmark {

namespace {

constexpr const char* NO_SQL = "No SQL file found in zip";
constexpr const char* PASSWORD_REQUIRED =
    "unsupported Zip archive: Password required to decrypt file";
constexpr const char* UNSUPPORTED_METHOD =
    "unsupported Zip archive: Compression method not supported";
// The reads that tap the archive around the entry's data.
constexpr uint64_t TAP_BUFFER = 256 * 1024;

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

// Hands the bytes from `from` to `to` of the file open on `fd` to `tap`.
Status tap_bytes(int fd, uint64_t from, uint64_t to, const ByteTap& tap) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(to - from, TAP_BUFFER)));
  for (uint64_t offset = from; offset < to;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(to - offset, buffer.size()));
    if (Status s = read_at(fd, offset, buffer.data(), size); !s) return s;
    tap(std::string_view(buffer.data(), size));
    offset += size;
  }
  return {};
}

}  // namespace

Result<WrittenFile> extract_zip(const std::filesystem::path& archive, int archive_fd,
                                const RunFiles& files, bool name_now, DecodedReader* reader,
                                ExtractionWatch* watch) {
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
  // The archive's bytes are tapped in order: those before the entry's data,
  // the data as the decoder reads it, then whatever the decoder left.
  const bool tapped = watch != nullptr && watch->archive_tap;
  uint64_t archive_size = 0;
  uint64_t decoder_read = 0;
  ByteTap data_tap;
  if (tapped) {
    Result<FileInfo> info = file_info(archive_fd);
    if (!info) return info.error();
    archive_size = info->size;
    if (Status s = tap_bytes(archive_fd, 0, range.offset, watch->archive_tap); !s) {
      return s.error();
    }
    data_tap = [&decoder_read, watch](std::string_view bytes) {
      decoder_read += bytes.size();
      watch->archive_tap(bytes);
    };
  }
  if (Status s = decode_entry(archive_fd, *selected, range, staged->fd.get(), reader, data_tap);
      !s) {
    return s.error();
  }
  if (tapped) {
    if (Status s =
            tap_bytes(archive_fd, range.offset + decoder_read, archive_size, watch->archive_tap);
        !s) {
      return s.error();
    }
  }
  if (watch != nullptr) {
    watch->entry_name = selected->name;
    watch->entry_size = selected->uncompressed_size;
    watch->entry_crc32 = selected->crc32;
  }
  WrittenFile dump{output, std::move(*staged), false};
  if (name_now) {
    if (Status s = name_written_file(dump); !s) return s.error();
  }
  return dump;
}

}  // namespace tollmark
