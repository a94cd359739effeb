#include "files/run_files.h"

#include <system_error>

#include "console/text.h"
#include "platform/fd.h"
#include "platform/names.h"

namespace tollmark {

namespace {

std::string shown(const RunFile& file) {
  const std::string text = display_path(file.path);
  return file.from_outside ? escape_control(text) : text;
}

Error same_file_error(const RunFile& written, const RunFile& other) {
  return Error(written.role + " (" + shown(written) + ") is the same file as " + other.role + " (" +
               shown(other) + ")");
}

// `path` absolute and with its links resolved as far as they exist; empty
// when it cannot be normalized (the current directory is gone), which is
// the same file as nothing.
std::filesystem::path normal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec) absolute = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? std::filesystem::path() : absolute;
}

}  // namespace

void add_touched(std::vector<TouchedFile>& touched, RunFile file, int fd) {
  Result<FileInfo> info = file_info(fd);
  if (info && info->regular) touched.push_back({std::move(file), *info});
}

Status check_distinct(const RunFile& written, const RunFile& other) {
  // Two names of one descriptor are written through it one after the other.
  const std::optional<int> a_descriptor = descriptor_named(written.path);
  if (a_descriptor && a_descriptor == descriptor_named(other.path)) return {};
  const std::optional<FileInfo> a = file_info(written.path, true);
  const std::optional<FileInfo> b = file_info(other.path, true);
  if ((a && !a->regular) || (b && !b->regular)) return {};
  bool same = false;
  if (a && b) {
    same = same_file(*a, *b);
  } else if (!a && !b) {
    const std::filesystem::path a_name = normal(written.path);
    same = !a_name.empty() && same_path_name(a_name, normal(other.path));
  }
  if (!same) return {};
  return same_file_error(written, other);
}

Status check_distinct_from_outputs(const RunFiles& files, const RunFile& written) {
  for (const RunFile& output : files.outputs) {
    if (Status s = check_distinct(output, written); !s) return s;
  }
  return {};
}

Status check_untouched(const StageGuard& guard, const FileInfo& at_name) {
  if (!at_name.regular) return {};
  for (const TouchedFile& touched : guard.touched) {
    if (guard.file.descriptor >= 0 && guard.file.descriptor == touched.file.descriptor) continue;
    if (same_file(at_name, touched.identity)) return same_file_error(guard.file, touched.file);
  }
  return {};
}

#ifndef _WIN32
Status check_at_name(const StageGuard& guard, int dir_fd, const std::filesystem::path& leaf,
                     const FileInfo& at_name) {
  if (!at_name.regular || guard.touched.empty()) return {};
  if (Status s = check_untouched(guard, at_name); !s) return s;
  // Reading the directory costs with its size: only where case may fold.
  if (!may_fold_case(dir_fd)) return {};
  const std::optional<std::string> spelled = other_spelling(dir_fd, leaf);
  if (!spelled) return {};
  const std::optional<FileInfo> other = file_info_at(dir_fd, *spelled);
  if (!other) return {};
  return check_untouched(guard, *other);
}
#endif

}  // namespace tollmark
