#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "util/staged_file.h"

namespace tollmark {

namespace {

// Hidden names alive at once: at most one file is staged at a time, plus the
// moment a committed unnamed file spends under its hidden name, plus the
// intermediate files kept unnamed until the run decides.
constexpr int SLOTS = 8;

// Every signal whose default action ends the process and that can be caught,
// besides the real-time ones; SIGPIPE and SIGXFSZ are ignored instead (see
// prepare_process).
constexpr int CLEANUP_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};

// Names the signal handler removes; a slot is filled before it is marked used.
struct Slot {
  int dir_fd;
  char path[PATH_MAX];
};
Slot slots[SLOTS];
volatile sig_atomic_t slot_used[SLOTS];

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

extern "C" void remove_hidden_and_reraise(int signal_number) {
  for (int i = 0; i < SLOTS; ++i) {
    if (!slot_used[i]) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    ::unlinkat(slots[i].dir_fd, slots[i].path, 0);
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  // Delivered once the handler returns, now with the default action.
  ::raise(signal_number);
}

void install_cleanup_handlers() {
  static const bool installed = [] {
    const sigset_t set = cleanup_signal_set();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&set, signal_number) != 1) continue;
      struct sigaction action = {};
      // A signal the caller chose to ignore stays ignored, and a handler
      // already there (a sanitizer's) stays in charge.
      if (::sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler != SIG_DFL ||
          (action.sa_flags & SA_SIGINFO) != 0) {
        continue;
      }
      action = {};
      action.sa_handler = remove_hidden_and_reraise;
      action.sa_mask = set;  // one clean-up at a time
      ::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

// Holds the clean-up signals back while a hidden name and its slot change
// together: an interruption between the two could strand the file or remove
// a name that another process has made since.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    const sigset_t set = cleanup_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

int at_dir(int dir_fd) {
  return dir_fd < 0 ? AT_FDCWD : dir_fd;
}

}  // namespace

int register_temporary_name(const std::filesystem::path& path, int dir_fd) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;  // left to the failure paths alone
  install_cleanup_handlers();
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) continue;
    slots[i].dir_fd = at_dir(dir_fd);
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    // The handler must never see the mark before the name.
    std::atomic_signal_fence(std::memory_order_release);
    slot_used[i] = 1;
    return i;
  }
  return -1;
}

void unregister_temporary_name(int slot) {
  if (slot >= 0) slot_used[slot] = 0;
  std::atomic_signal_fence(std::memory_order_release);
}

void remove_temporary_name(const std::filesystem::path& path, int dir_fd, int slot) {
  const CleanupSignalsBlocked blocked;
  ::unlinkat(at_dir(dir_fd), path.c_str(), 0);
  unregister_temporary_name(slot);
}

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

FileInfo info_of(const struct stat& st) {
  return FileInfo{static_cast<uint64_t>(st.st_size), S_ISREG(st.st_mode),
                  static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_nlink)};
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether the file `st` at `leaf` in `dir_fd` is one of the guard's files.
// A file system that ignores case (exFAT, also through FUSE) lets a name
// reach an entry spelled otherwise, and FUSE gives each spelling an inode
// number of its own: the entry as the directory spells it is compared too.
Status check_at_name(int dir_fd, const std::filesystem::path& leaf, const struct stat& st,
                     const StageGuard& guard) {
  if (!S_ISREG(st.st_mode) || guard.touched.empty()) return {};
  if (Status s = check_untouched(guard, info_of(st)); !s) return s;
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return {};
  }
  std::string spelled;
  bool verbatim = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (leaf.native() == entry->d_name) {
      verbatim = true;
      break;
    }
    if (spelled.empty() && same_ignoring_case(entry->d_name, leaf.native())) {
      spelled = entry->d_name;
    }
  }
  ::closedir(dir);
  if (verbatim || spelled.empty()) return {};
  struct stat other = {};
  if (::fstatat(dir_fd, spelled.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return check_untouched(guard, info_of(other));
}

// The existing file at the name, as the temporary file must reproduce it.
struct Existing {
  bool regular = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The extended attribute names of a file (by `path`, or by `fd` when it is
// not negative), none when they cannot be listed.
std::optional<std::vector<std::string>> xattr_names(const std::filesystem::path& path, int fd) {
  std::string buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size =
        fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>();
      return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(size));
    const ssize_t got = fd >= 0 ? ::flistxattr(fd, buffer.data(), buffer.size())
                                : ::listxattr(path.c_str(), buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(got));
    std::vector<std::string> names;
    for (size_t at = 0; at < buffer.size();) {
      const size_t end = buffer.find('\0', at);
      if (end == std::string::npos) break;
      if (end > at) names.push_back(buffer.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  return std::nullopt;
}

// Gives the new file on `fd` the extended attributes of the file at `path`
// (ACLs are the attributes system.posix_acl_*), and only those: the
// directory's default ACL may have given it one the old file lacked.
bool copy_xattrs(const std::filesystem::path& path, int fd) {
  const std::optional<std::vector<std::string>> old_names = xattr_names(path, -1);
  const std::optional<std::vector<std::string>> new_names = xattr_names(path, fd);
  if (!old_names || !new_names) return false;
  for (const std::string& name : *new_names) {
    bool kept = false;
    for (const std::string& old_name : *old_names) kept = kept || old_name == name;
    if (!kept && ::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  std::string value;
  for (const std::string& name : *old_names) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Makes the new file on `fd` carry what the replaced file carried: owner
// and group (read back, since a set-group-ID directory or the process's
// own ids decide a new file's), permission bits, and, with `path`, the
// extended attributes. False when any of it cannot be done.
bool carry_over(int fd, const Existing& existing, const std::filesystem::path* path) {
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_uid != existing.uid || st.st_gid != existing.gid) {
    if (::fchown(fd, existing.uid, existing.gid) != 0) return false;
  }
  // After fchown, which may clear set-id bits; before the ACL, which sets
  // the group bits to its mask as they were.
  if (::fchmod(fd, existing.mode & 07777) != 0) return false;
  if (path != nullptr && !copy_xattrs(*path, fd)) return false;
  if (::fstat(fd, &st) != 0) return false;
  return st.st_uid == existing.uid && st.st_gid == existing.gid;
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
    if (Status s = check_untouched(guard, info_of(st)); !s) return s.error();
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
      if (Status s = check_at_name(dir->get(), leaf, st, guard); !s) return s.error();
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
    if (Status s = check_at_name(dir->get(), leaf, st, guard); !s) return s.error();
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
    if (Status s = check_untouched(file.guard, info_of(st)); !s) return s;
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
    if (Status s = check_at_name(dir, file.leaf, st, file.guard); !s) return s;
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
