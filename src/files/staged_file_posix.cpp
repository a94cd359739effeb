// POSIX: the new bytes go to an unnamed file (O_TMPFILE) or a hidden name
// in the destination's directory, which is linked or renamed over the name
// once complete; where neither can keep what the old file carried, the
// named file is written itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/text.h"
#include "files/carry_over_posix.h"
#include "files/cleanup_signals_posix.h"
#include "files/run_files.h"
#include "files/staged_file.h"
#include "platform/fd.h"
#include "platform/os_error.h"

namespace tollmark {

namespace {

// Errors that mean no file can be made in the directory; the named file may
// still be writable itself.
bool cannot_create_here(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

std::string proc_fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

int link_unnamed(int fd, int dir_fd, const std::filesystem::path& name, StageMethod method) {
  return method == StageMethod::Unnamed ? ::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH)
                                        : ::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), dir_fd,
                                                   name.c_str(), AT_SYMLINK_FOLLOW);
}

// Whether the unnamed file on `fd` can be linked by `method`: linking onto
// the directory itself fails with EEXIST only after the source was accepted,
// so the probe leaves nothing behind.
bool can_link(int fd, int dir_fd, StageMethod method) {
  return link_unnamed(fd, dir_fd, ".", method) != 0 && errno == EEXIST;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `path` names a descriptor of this process (/dev/stdout,
// /dev/fd/3, /proc/self/fd/1): a file already open, perhaps for appending,
// that must be written as it is, never replaced. Anything else under /dev
// or /proc is what it is (/dev/shm holds ordinary files).
bool is_own_descriptor(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string text = std::filesystem::absolute(path, ec).lexically_normal().native();
  if (text == "/dev/stdin" || text == "/dev/stdout" || text == "/dev/stderr") return true;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (text.starts_with(prefix) && all_digits(std::string_view(text).substr(prefix.size()))) {
      return true;
    }
  }
  return false;
}

// Where the links at `name` lead, one hop at a time; none when a hop is a
// descriptor of this process, or the chain dangles or loops (opening the
// name then says what the shell would).
std::optional<std::filesystem::path> follow_links(std::filesystem::path name) {
  for (int hop = 0; hop < 40; ++hop) {
    if (is_own_descriptor(name)) return std::nullopt;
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
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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
  std::filesystem::path target = name;
  Existing existing;
  // "" or "dir/": only opening it tells what it is.
  bool in_place = name.filename().empty() || is_own_descriptor(name);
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

// The complete bytes of the staged file copied into the file at its name,
// for a name that cannot be replaced (a mount point).
Status copy_into_place(StagedFile& file) {
  const int fd = ::openat(file.dir.get(), file.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  UniqueFd target(fd);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  if (S_ISREG(st.st_mode)) {
    if (Status s = check_untouched(file.guard, file_info_of(st)); !s) return s;
    if (::ftruncate(fd, 0) != 0) return os_error(errno);
  }
  std::string buffer(1 << 16, '\0');
  for (uint64_t offset = 0;;) {
    const ssize_t n =
        ::pread(file.fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) {
      // An output is known by the file that now holds its bytes; the run's
      // own files are read back from the copy it made.
      if (file.rule == LinkRule::Follow) file.fd = std::move(target);
      return {};
    }
    if (Status s = write_all(fd, std::string_view(buffer.data(), static_cast<size_t>(n))); !s) {
      return s;
    }
    offset += static_cast<uint64_t>(n);
  }
}

}  // namespace

Result<StagedFile> stage_file(const std::filesystem::path& name, LinkRule rule,
                              std::optional<StageMethod> method, StageGuard guard) {
  if (rule == LinkRule::Replace) return stage_replacing(name, method, std::move(guard));
  return stage_following(name, method, std::move(guard));
}

Status commit_file(StagedFile& file) {
  if (file.method == StageMethod::InPlace) return {};
  const int dir = file.dir.get();
  // The name may have come to hold one of the run's other files meanwhile.
  struct stat st = {};
  if (::fstatat(dir, file.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (Status s = check_at_name(file.guard, dir, file.leaf, file_info_of(st)); !s) return s;
  }
  if (file.method != StageMethod::Hidden) {
    // A link cannot replace a name, so the file is linked to a fresh hidden
    // name and renamed from there.
    for (int attempt = 0;; ++attempt) {
      const std::filesystem::path name = hidden_name(file.leaf);
      const CleanupSignalsBlocked blocked;
      if (link_unnamed(file.fd.get(), dir, name, file.method) == 0) {
        file.hidden = TemporaryName(name, dir);
        break;
      }
      const int error = errno;
      if (error == EEXIST && attempt < 100) continue;
      return os_error(error);
    }
  }
  int error = 0;
  {
    const CleanupSignalsBlocked blocked;
    if (::renameat(dir, file.hidden.path().c_str(), dir, file.leaf.c_str()) == 0) {
      file.hidden.release();
      return {};
    }
    error = errno;
  }
  if (error != EBUSY) return os_error(error);
  // A mount point (a file bound over the name) cannot be replaced: its
  // bytes are written instead, as the shell's ">" would.
  file.hidden.remove();
  return copy_into_place(file);
}

}  // namespace tollmark
