// POSIX: the new bytes go to an unnamed file (O_TMPFILE) or a hidden name
// in the destination's directory, which is linked or renamed over the name
// once complete; where neither can keep what the old file carried, the
// named file is written itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "console/text.h"
#include "files/carry_over_posix.h"
#include "files/cleanup_signals_posix.h"
#include "files/run_files.h"
#include "files/staged_file.h"
#include "files/unnamed_files_posix.h"
#include "platform/fd.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace tollmark {

namespace {

// Errors that mean no file can be made in the directory; the named file may
// still be writable itself.
bool cannot_create_here(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Whether the unnamed file on `fd` can be linked by `method`: linking onto
// the directory itself fails with EEXIST only after the source was accepted,
// so the probe leaves nothing behind.
bool can_link(int fd, int dir_fd, StageMethod method) {
  return link_unnamed(fd, dir_fd, ".", method) != 0 && errno == EEXIST;
}

// Where the links at `name` lead, one hop at a time; none when the chain
// dangles or loops (opening the name then says what the shell would).
std::optional<std::filesystem::path> follow_links(std::filesystem::path name) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(name, ec)) {
      return ec ? std::nullopt : std::optional<std::filesystem::path>(name);
    }
    std::filesystem::path next = std::filesystem::read_symlink(name, ec);
    if (ec) return std::nullopt;
    name = next.is_absolute() ? next : name.parent_path() / next;
  }
  return std::nullopt;
}

// Opens the temporary file in `dir_fd` by the first method that works, or
// none where no file can be made there (`refusal` says why). `only` forces a
// method for tests (InPlace: none forced).
Result<std::optional<StagedFile>> open_temporary(int dir_fd, const std::filesystem::path& leaf,
                                                 StageMethod only, int& refusal) {
  StagedFile file;
  if (only != StageMethod::Hidden) {
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && cannot_create_here(errno)) {
      refusal = errno;
      return std::optional<StagedFile>();
    }
    if (fd >= 0) {
      file.fd = UniqueFd(fd);
      for (StageMethod method : {StageMethod::Unnamed, StageMethod::UnnamedProc}) {
        if (only != StageMethod::InPlace && only != method) continue;
        if (can_link(fd, dir_fd, method)) {
          file.method = method;
          return std::optional<StagedFile>(std::move(file));
        }
      }
      file.fd.reset();
    }
  }
  // No unnamed files here (old kernel, file system without them, no /proc).
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path name = hidden_name(leaf);
    int error = 0;
    {
      // Listed for the signal handler only once it is ours, and before any
      // interruption could strand it.
      const CleanupSignalsBlocked blocked;
      const int fd =
          ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        file.hidden = TemporaryName(name, dir_fd);
        file.fd = UniqueFd(fd);
        file.method = StageMethod::Hidden;
        return std::optional<StagedFile>(std::move(file));
      }
      error = errno;
    }
    if (error == EEXIST && attempt < 100) continue;
    if (!cannot_create_here(error)) return os_error(error);
    refusal = error;
    return std::optional<StagedFile>();
  }
}

Result<UniqueFd> open_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return UniqueFd(fd);
}

// The directory that will hold `name`, reached from the current directory
// (or the root for an absolute name) one component at a time without
// following a link.
Result<UniqueFd> walk_without_links(const std::filesystem::path& name) {
  Result<UniqueFd> dir = open_directory(name.is_absolute() ? "/" : ".");
  if (!dir) return dir.error();
  std::filesystem::path walked = name.root_path();
  for (const std::filesystem::path& component : name.parent_path().relative_path()) {
    walked /= component;
    if (component.empty() || component == ".") continue;
    const int fd =
        ::openat(dir->get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      struct stat st = {};
      if (::fstatat(dir->get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return Error("refusing to write " + display_path(name) + " through the symbolic link " +
                     display_path(walked));
      }
      return os_error(error);
    }
    *dir = UniqueFd(fd);
  }
  return dir;
}

Result<UniqueFd> open_in_place(const std::filesystem::path& target, const StageGuard& guard) {
  // Not truncated before it is known to be none of the run's other files;
  // a FIFO must not be opened for reading.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  UniqueFd file(fd);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISREG(st.st_mode)) {
    if (Status s = check_untouched(guard, file_info_of(st)); !s) return s.error();
    if (::ftruncate(fd, 0) != 0) return os_error(errno);
  }
  return file;
}

// An output written through a duplicate of the run's descriptor `fd`,
// never truncated; a regular file there must be none of the run's files
// but those written through the same descriptor.
Result<StagedFile> stage_descriptor(const std::filesystem::path& name, int fd,
                                    const StageGuard& guard) {
  Result<UniqueFd> duplicated = duplicate(fd);
  if (!duplicated) return duplicated.error();
  Result<FileInfo> info = file_info(duplicated->get());
  if (!info) return info.error();
  StageGuard checked = guard;
  checked.file.descriptor = fd;
  if (Status s = check_untouched(checked, *info); !s) return s.error();
  StagedFile file;
  file.target = name;
  file.method = StageMethod::Descriptor;
  file.fd = std::move(*duplicated);
  file.guard = std::move(checked);
  return file;
}

// Files the run names itself: replaced, never written through, reached
// without links, and never written in place.
Result<StagedFile> stage_replacing(const std::filesystem::path& name,
                                   std::optional<StageMethod> method, StageGuard guard) {
  const std::filesystem::path leaf = name.filename();
  if (leaf.empty()) return os_error(name.empty() ? ENOENT : EISDIR);
  Result<UniqueFd> dir = walk_without_links(name);
  if (!dir) return dir.error();
  Existing existing;
  struct stat st = {};
  if (::fstatat(dir->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (S_ISREG(st.st_mode)) {
      if (Status s = check_at_name(guard, dir->get(), leaf, file_info_of(st)); !s) return s.error();
      if (::faccessat(dir->get(), leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return os_error(errno);
      }
      existing = {true, st.st_mode, st.st_uid, st.st_gid};
    }
  }
  // Never in place: the name is taken only by a complete file.
  int refusal = 0;
  Result<std::optional<StagedFile>> opened =
      open_temporary(dir->get(), leaf, method.value_or(StageMethod::InPlace), refusal);
  if (!opened) return opened.error();
  if (!*opened) return os_error(refusal);
  StagedFile file = std::move(**opened);
  // Best effort: the run's own file, replaced only with --keep.
  if (existing.regular) (void)carry_over(file.fd.get(), existing, nullptr);
  file.target = name;
  file.rule = LinkRule::Replace;
  file.dir = std::move(*dir);
  file.leaf = leaf;
  file.guard = std::move(guard);
  return file;
}

// Outputs the user named: links written through, the file replaced where a
// rename keeps everything it carried, written in place otherwise.
Result<StagedFile> stage_following(const std::filesystem::path& name,
                                   std::optional<StageMethod> method, StageGuard guard) {
  // A descriptor of this run named by path is that descriptor, whatever it
  // leads to: written through a duplicate, as the shell's ">&N" would.
  if (const std::optional<int> descriptor = descriptor_named(name)) {
    Result<StagedFile> file = stage_descriptor(name, *descriptor, guard);
    if (file || *descriptor <= 2) return file;
    // Not open here: opening the name says what the shell would.
  }
  std::filesystem::path target = name;
  Existing existing;
  // "" or "dir/": only opening it tells what it is.
  bool in_place = name.filename().empty();
  struct stat st = {};
  if (!in_place && ::lstat(name.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      const std::optional<std::filesystem::path> resolved = follow_links(name);
      if (!resolved || ::stat(resolved->c_str(), &st) != 0) {
        in_place = true;
      } else {
        target = *resolved;
      }
    }
    if (!in_place) {
      if (!S_ISREG(st.st_mode)) {
        in_place = true;  // devices, FIFOs; a directory fails as opening one does
      } else if (st.st_nlink > 1) {
        in_place = true;  // a rename would split the links
      } else {
        existing = {true, st.st_mode, st.st_uid, st.st_gid};
      }
    }
  }

  // The directory is opened whether or not a file goes there: a name that
  // reaches the file through another spelling is found in it.
  const std::filesystem::path leaf = target.filename();
  Result<UniqueFd> dir =
      in_place ? Result<UniqueFd>(UniqueFd()) : open_directory(directory_of(target));
  if (!dir) return dir.error();
  if (existing.regular) {
    if (Status s = check_at_name(guard, dir->get(), leaf, file_info_of(st)); !s) return s.error();
    // The permission check of opening the file for writing, without opening
    // it (a watcher would take that for a write).
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
  }

  if (!in_place && method != StageMethod::InPlace) {
    int refusal = 0;
    Result<std::optional<StagedFile>> opened =
        open_temporary(dir->get(), leaf, method.value_or(StageMethod::InPlace), refusal);
    if (!opened) return opened.error();
    if (*opened) {
      StagedFile file = std::move(**opened);
      if (!existing.regular || carry_over(file.fd.get(), existing, &target)) {
        file.target = target;
        file.dir = std::move(*dir);
        file.leaf = leaf;
        file.guard = std::move(guard);
        return file;
      }
      // What the file carries would be lost: it is written itself.
    }
  }

  StagedFile file;
  file.target = target;
  file.method = StageMethod::InPlace;
  Result<UniqueFd> fd = open_in_place(target, guard);
  if (!fd) return fd.error();
  file.fd = std::move(*fd);
  file.guard = std::move(guard);
  return file;
}

}  // namespace

Result<StagedFile> stage_file(const std::filesystem::path& name, LinkRule rule,
                              std::optional<StageMethod> method, StageGuard guard) {
  if (rule == LinkRule::Replace) return stage_replacing(name, method, std::move(guard));
  Result<StagedFile> file = stage_following(name, method, std::move(guard));
  if (file) file->sync = true;
  return file;
}

}  // namespace tollmark
