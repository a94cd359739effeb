#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "util/staged_file.h"

namespace tollmark {

namespace {

// Hidden names alive at once: at most one file is staged at a time, plus the
// moment a committed unnamed file spends under its hidden name.
constexpr int SLOTS = 4;
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Names the signal handler removes; a slot is filled before it is marked used.
char slot_paths[SLOTS][PATH_MAX];
volatile sig_atomic_t slot_used[SLOTS];

extern "C" void remove_hidden_and_reraise(int signal_number) {
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) ::unlink(slot_paths[i]);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_cleanup_handlers() {
  static const bool installed = [] {
    for (int signal_number : CLEANUP_SIGNALS) {
      struct sigaction action = {};
      // A signal the caller chose to ignore stays ignored.
      if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        continue;
      }
      action = {};
      action.sa_handler = remove_hidden_and_reraise;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

int register_temporary_name(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;  // left to the failure paths alone
  install_cleanup_handlers();
  for (int i = 0; i < SLOTS; ++i) {
    if (slot_used[i]) continue;
    std::memcpy(slot_paths[i], text.c_str(), text.size() + 1);
    slot_used[i] = 1;
    return i;
  }
  return -1;
}

void unregister_temporary_name(int slot) {
  if (slot >= 0) slot_used[slot] = 0;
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

// Whether the unnamed file on `fd` can be linked by `method`: linking onto
// the existing directory fails with EEXIST only after the source was
// accepted, so the probe leaves nothing behind.
bool can_link(int fd, const std::filesystem::path& dir, StageMethod method) {
  const int rc =
      method == StageMethod::Unnamed
          ? ::linkat(fd, "", AT_FDCWD, dir.c_str(), AT_EMPTY_PATH)
          : ::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), AT_FDCWD, dir.c_str(), AT_SYMLINK_FOLLOW);
  return rc != 0 && errno == EEXIST;
}

int link_unnamed(int fd, const std::filesystem::path& name, StageMethod method) {
  return method == StageMethod::Unnamed ? ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH)
                                        : ::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), AT_FDCWD,
                                                   name.c_str(), AT_SYMLINK_FOLLOW);
}

// Whether `path` lies in /dev or /proc, whose descriptor links (/dev/stdout,
// /proc/self/fd/1) stand for a file already open, perhaps for appending: it
// must be written as it is, never replaced.
bool is_descriptor_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string text = std::filesystem::absolute(path, ec).lexically_normal().native();
  return text.starts_with("/dev/") || text.starts_with("/proc/");
}

// Where the links at `name` lead, one hop at a time; none when a hop leads
// into /dev or /proc, or the chain dangles or loops (opening the name then
// says what the shell would).
std::optional<std::filesystem::path> follow_links(std::filesystem::path name) {
  for (int hop = 0; hop < 40; ++hop) {
    if (is_descriptor_path(name)) return std::nullopt;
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

// The existing file at the name, as the temporary file must reproduce it.
struct Existing {
  bool regular = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

Result<UniqueFd> open_in_place(const std::filesystem::path& target, LinkRule rule) {
  // Outputs keep today's flags (a FIFO must not be opened for reading);
  // files the run reads back are opened for both and never through a link.
  const int flags = rule == LinkRule::Follow ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC
                                             : O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  const int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0) return os_error(errno);
  return UniqueFd(fd);
}

// Opens the temporary file by the first method that works, or none.
Result<std::optional<StagedFile>> open_temporary(const std::filesystem::path& target,
                                                 std::optional<StageMethod> forced) {
  const std::filesystem::path dir = directory_of(target);
  StagedFile file;
  file.target = target;
  if (!forced || *forced != StageMethod::Hidden) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && cannot_create_here(errno)) return std::optional<StagedFile>();
    if (fd >= 0) {
      file.fd = UniqueFd(fd);
      for (StageMethod method : {StageMethod::Unnamed, StageMethod::UnnamedProc}) {
        if (forced && *forced != method) continue;
        if (can_link(fd, dir, method)) {
          file.method = method;
          return std::optional<StagedFile>(std::move(file));
        }
      }
      file.fd.reset();
    }
  }
  // No unnamed files here (old kernel, file system without them, no /proc).
  for (int attempt = 0;; ++attempt) {
    // Known to the signal handler before it exists, so no moment is left
    // where an interruption would strand it.
    TemporaryName name(hidden_name(target));
    const int fd =
        ::open(name.path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      file.hidden = std::move(name);
      file.fd = UniqueFd(fd);
      file.method = StageMethod::Hidden;
      return std::optional<StagedFile>(std::move(file));
    }
    name.release();  // not ours: it existed or was never made
    if (errno == EEXIST && attempt < 100) continue;
    if (cannot_create_here(errno)) return std::optional<StagedFile>();
    return os_error(errno);
  }
}

}  // namespace

Result<StagedFile> stage_file(const std::filesystem::path& name, LinkRule rule,
                              std::optional<StageMethod> method) {
  std::filesystem::path target = name;
  Existing existing;
  // "" or "dir/": only opening it tells what it is.
  bool in_place = name.filename().empty() || (rule == LinkRule::Follow && is_descriptor_path(name));
  struct stat st = {};
  if (!in_place && ::lstat(name.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && rule == LinkRule::Follow) {
      const std::optional<std::filesystem::path> resolved = follow_links(name);
      if (!resolved || ::stat(resolved->c_str(), &st) != 0) {
        in_place = true;
      } else {
        target = *resolved;
      }
    }
    if (!in_place && !(S_ISLNK(st.st_mode) && rule == LinkRule::Replace)) {
      if (S_ISDIR(st.st_mode)) {
        in_place = true;  // fails as opening a directory does
      } else if (!S_ISREG(st.st_mode)) {
        in_place = rule == LinkRule::Follow;
      } else if (st.st_nlink > 1 && rule == LinkRule::Follow) {
        in_place = true;  // a rename would split the links
      } else {
        existing = {true, st.st_mode, st.st_uid, st.st_gid};
      }
    }
  }

  if (existing.regular) {
    // The permission check of opening the file itself, without touching it.
    const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                                 (rule == LinkRule::Replace ? O_NOFOLLOW : 0));
    if (probe < 0) return os_error(errno);
    ::close(probe);
  }

  if (!in_place && method != StageMethod::InPlace) {
    Result<std::optional<StagedFile>> opened = open_temporary(target, method);
    if (!opened) return opened.error();
    if (*opened) {
      StagedFile file = std::move(**opened);
      bool same_owner = true;
      if (existing.regular) {
        (void)::fchmod(file.fd.get(), existing.mode & 07777);
        if (existing.uid != ::geteuid() || existing.gid != ::getegid()) {
          same_owner = ::fchown(file.fd.get(), existing.uid, existing.gid) == 0;
          // fchown may clear set-id bits; put them back.
          if (same_owner) (void)::fchmod(file.fd.get(), existing.mode & 07777);
        }
      }
      // Only the owner's own writes can keep a file owned by someone else.
      if (same_owner) return file;
    }
  }

  StagedFile file;
  file.target = target;
  file.method = StageMethod::InPlace;
  Result<UniqueFd> fd = open_in_place(target, rule);
  if (!fd) return fd.error();
  file.fd = std::move(*fd);
  return file;
}

Status commit_file(StagedFile& file) {
  switch (file.method) {
    case StageMethod::InPlace:
      return {};
    case StageMethod::Hidden:
      if (::rename(file.hidden.path().c_str(), file.target.c_str()) != 0) return os_error(errno);
      file.hidden.release();
      return {};
    case StageMethod::Unnamed:
    case StageMethod::UnnamedProc:
      break;
  }
  // A link cannot replace a name, so the file is linked to a fresh hidden
  // name and renamed from there.
  for (int attempt = 0;; ++attempt) {
    TemporaryName name(hidden_name(file.target));
    if (link_unnamed(file.fd.get(), name.path(), file.method) != 0) {
      const int error = errno;
      name.release();  // nothing was created
      if (error == EEXIST && attempt < 100) continue;
      return os_error(error);
    }
    if (::rename(name.path().c_str(), file.target.c_str()) != 0) return os_error(errno);
    name.release();
    return {};
  }
}

}  // namespace tollmark
