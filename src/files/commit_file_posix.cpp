// POSIX: a staged file takes its name once the file system has all of it:
// synced (outputs), flushed by a checked close, then renamed over the name,
// or linked only where no file has it; an output's folder is synced after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "console/text.h"
#include "files/cleanup_signals_posix.h"
#include "files/staged_file.h"
#include "files/unnamed_files_posix.h"
#include "platform/fd.h"
#include "platform/os_error.h"

namespace tollmark {

namespace {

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
      if (file.sync) {
        if (Status s = sync_file(fd); !s) return s;
      }
      if (Status s = flush_by_closing(fd); !s) return s;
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

// An output written in place: synced when it is a regular file (pipes,
// terminals and devices are not files to sync), its close checked.
Status finish_in_place(StagedFile& file) {
  if (!file.sync) return {};
  Result<FileInfo> info = file_info(file.fd.get());
  if (!info) return info.error();
  if (!info->regular) return {};
  if (Status s = sync_file(file.fd.get()); !s) return s;
  return flush_by_closing(file.fd.get());
}

// After a new file took its name: the directory's entry on the disk too.
// The earlier file is gone by then, so a failure says so.
Status sync_directory(const StagedFile& file) {
  const int fd = ::openat(file.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (::fsync(fd) != 0) error = errno;
    ::close(fd);
  }
  // Some file systems have no directory to sync.
  if (error == 0 || error == EINVAL || error == ENOTSUP) return {};
  return Error(os_error_text(error),
               {display_path(file.target) + " has taken the new file, but its folder could not be "
                                            "synced: the earlier file is gone"});
}

// Gives the file its name only where no file has it, atomically: a link
// fails with EEXIST where a name exists, and so does a rename that may not
// replace. A file system that offers neither (exFAT through FUSE) cannot
// take the file without a risk of replacing one, so it does not.
Status take_free_name(StagedFile& file) {
  const int dir = file.dir.get();
  int error = 0;
  {
    const CleanupSignalsBlocked blocked;
    const int linked = file.method == StageMethod::Hidden
                           ? ::linkat(dir, file.hidden.path().c_str(), dir, file.leaf.c_str(), 0)
                           : link_unnamed(file.fd.get(), dir, file.leaf, file.method);
    error = linked == 0 ? 0 : errno;
  }
  if (error == 0) {
    file.hidden.remove();
    return {};
  }
  if (error == EEXIST || file.method != StageMethod::Hidden) return os_error(error);
  {
    const CleanupSignalsBlocked blocked;
    if (::renameat2(dir, file.hidden.path().c_str(), dir, file.leaf.c_str(), RENAME_NOREPLACE) ==
        0) {
      file.hidden.release();
      return {};
    }
    error = errno;
  }
  return os_error(error);
}

}  // namespace

Status commit_file(StagedFile& file, Naming naming) {
  if (file.method == StageMethod::InPlace || file.method == StageMethod::Descriptor) {
    return finish_in_place(file);
  }
  const int dir = file.dir.get();
  // The name may have come to hold one of the run's other files meanwhile.
  struct stat st = {};
  if (::fstatat(dir, file.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (Status s = check_at_name(file.guard, dir, file.leaf, file_info_of(st)); !s) return s;
  }
  // The whole file on the disk before it takes the name, or nothing changes.
  if (file.sync) {
    if (Status s = sync_file(file.fd.get()); !s) return s;
  }
  if (Status s = flush_by_closing(file.fd.get()); !s) return s;
  if (naming == Naming::NoReplace) return take_free_name(file);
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
    error = ::renameat(dir, file.hidden.path().c_str(), dir, file.leaf.c_str()) == 0 ? 0 : errno;
    if (error == 0) file.hidden.release();
  }
  if (error == 0) return file.sync ? sync_directory(file) : Status();
  if (error != EBUSY) return os_error(error);
  // A mount point (a file bound over the name) cannot be replaced: its
  // bytes are written instead, as the shell's ">" would.
  file.hidden.remove();
  return copy_into_place(file);
}

}  // namespace tollmark
