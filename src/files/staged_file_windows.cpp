// Windows: the new bytes go to a hidden name beside the target, which
// MoveFileExW puts in its place; a file opened with delete sharing can be
// renamed while open, so the descriptor stays valid.
#include <windows.h>
// After windows.h.
#include <fcntl.h>

#include <string>

#include "console/text.h"
#include "files/carry_over_windows.h"
#include "files/staged_file.h"
#include "platform/os_error.h"

namespace tollmark {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Errors that mean no file can be made in the directory; the named file may
// still be writable itself.
bool cannot_create_here(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

Result<UniqueFd> adopt(HANDLE handle, int flags) {
  Result<int> fd = descriptor_of_handle(handle, flags);
  if (!fd) return fd.error();
  return UniqueFd(*fd);
}

// Outputs only: opened for writing (a device must not be read), and
// truncated only once known to be none of the run's other files.
Result<UniqueFd> open_in_place(const std::filesystem::path& target, const StageGuard& guard) {
  Result<UniqueFd> fd = adopt(::CreateFileW(target.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                              _O_WRONLY);
  if (!fd) return fd.error();
  Result<FileInfo> info = file_info(fd->get());
  if (info && info->regular) {
    if (Status s = check_untouched(guard, *info); !s) return s.error();
    if (::_chsize_s(fd->get(), 0) != 0) return last_os_error();
  }
  return fd;
}

bool is_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Files the run names itself are never written through a link or junction
// on the way from the current folder.
Status check_no_reparse_points(const std::filesystem::path& name) {
  std::filesystem::path walked = name.root_path();
  for (const std::filesystem::path& component : name.parent_path().relative_path()) {
    walked /= component;
    if (component.empty() || component == ".") continue;
    if (is_reparse_point(walked)) {
      return Error("refusing to write " + display_path(name) + " through the symbolic link " +
                   display_path(walked));
    }
  }
  return {};
}

}  // namespace

Result<StagedFile> stage_file(const std::filesystem::path& name, LinkRule rule,
                              std::optional<StageMethod> method, StageGuard guard) {
  if (rule == LinkRule::Replace) {
    if (Status s = check_no_reparse_points(name); !s) return s.error();
  }
  // Devices (NUL, CON), directories, files with several names and links the
  // user named are opened as they are: a rename would replace the link, not
  // write where it leads, or split the names.
  bool in_place = rule == LinkRule::Follow && name.filename().empty();
  bool existing_regular = false;
  if (!in_place) {
    const std::optional<FileInfo> at_name = file_info(name, false);
    if (is_reparse_point(name)) {
      in_place = rule == LinkRule::Follow;
    } else if (at_name) {
      in_place = rule == LinkRule::Follow && (!at_name->regular || at_name->links > 1);
      existing_regular = at_name->regular;
      if (existing_regular) {
        if (Status s = check_untouched(guard, *at_name); !s) return s.error();
      }
    } else if (const std::optional<FileInfo> device = file_info(name, true);
               device && !device->regular) {
      in_place = rule == LinkRule::Follow;
    }
  }

  if (existing_regular) {
    // The permission check of opening the file itself, without touching it.
    const HANDLE probe = ::CreateFileW(name.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return last_os_error();
    ::CloseHandle(probe);
  }

  if (!in_place && method != StageMethod::InPlace) {
    for (int attempt = 0;; ++attempt) {
      TemporaryName hidden(hidden_name(name));
      const HANDLE handle =
          ::CreateFileW(hidden.path().c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        Result<UniqueFd> fd = adopt(handle, _O_RDWR);
        if (!fd) return fd.error();
        // What the replaced output carried, or it is written itself.
        if (existing_regular && rule == LinkRule::Follow && !carry_over(name, hidden.path())) {
          fd->reset();
          hidden.remove();
          break;
        }
        StagedFile file;
        file.target = name;
        file.rule = rule;
        file.method = StageMethod::Hidden;
        file.fd = std::move(*fd);
        file.hidden = std::move(hidden);
        file.guard = std::move(guard);
        file.sync = rule == LinkRule::Follow;
        return file;
      }
      const DWORD error = ::GetLastError();
      hidden.release();  // not ours: it existed or was never made
      if (error == ERROR_FILE_EXISTS && attempt < 100) continue;
      if (cannot_create_here(error) && rule == LinkRule::Follow) break;
      return os_error(static_cast<int>(error));
    }
  }

  StagedFile file;
  file.target = name;
  file.method = StageMethod::InPlace;
  Result<UniqueFd> fd = open_in_place(name, guard);
  if (!fd) return fd.error();
  file.fd = std::move(*fd);
  file.guard = std::move(guard);
  file.sync = rule == LinkRule::Follow;
  return file;
}

Status commit_file(StagedFile& file, Naming naming) {
  if (file.method == StageMethod::InPlace || file.method == StageMethod::Descriptor) {
    Result<FileInfo> info = file_info(file.fd.get());
    if (!file.sync || !info || !info->regular) return {};
    return sync_file(file.fd.get());
  }
  // The name may have come to hold one of the run's other files meanwhile.
  if (const std::optional<FileInfo> at_name = file_info(file.target, false); at_name) {
    if (Status s = check_untouched(file.guard, *at_name); !s) return s;
  }
  // The whole file on the disk before it takes the name, or nothing changes.
  if (file.sync) {
    if (Status s = sync_file(file.fd.get()); !s) return s;
  }
  if (Status s = flush_by_closing(file.fd.get()); !s) return s;
  // Without MOVEFILE_REPLACE_EXISTING the move fails where a file has the
  // name; with MOVEFILE_WRITE_THROUGH it returns once the move is on the disk.
  const DWORD flags =
      MOVEFILE_WRITE_THROUGH | (naming == Naming::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExW(file.hidden.path().c_str(), file.target.c_str(), flags)) {
    return last_os_error();
  }
  file.hidden.release();
  return {};
}

}  // namespace tollmark
