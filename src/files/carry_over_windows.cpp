/*
 * Copies onto a second file what an existing file carries besides its main data, working by path.
 * carry_over reads the source's attributes first, then runs carry_security and carry_streams, and
 * sets the attributes last, stopping at the first step that fails. Earlier steps are not undone,
 * so a false result can leave the target partly changed.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <string>
#include <vector>

#include "files/carry_over_windows.h"

namespace tollmark {

namespace {

// Both ends of a stream copy are opened with this, since a handle already open with read, write or
// delete access would otherwise make the open fail.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Attributes a replacement takes over; read-only is not among them, since
// a read-only file is never replaced.
constexpr DWORD CARRIED_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Frees what the security functions allocate.
struct LocalMemory {
  PSECURITY_DESCRIPTOR memory = nullptr;
  ~LocalMemory() {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

bool carry_security(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr SECURITY_INFORMATION WANTED =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  // Owns the block that owner, group and dacl point into, so it must outlive the
  // SetNamedSecurityInfoW call at the end.
  LocalMemory old_sd;
  // A file system without security descriptors has none to carry.
  if (::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, WANTED, &owner, &group, &dacl, nullptr,
                              &old_sd.memory) != ERROR_SUCCESS) {
    return true;
  }
  PSID new_owner = nullptr;
  PSID new_group = nullptr;
  LocalMemory new_sd;
  if (::GetNamedSecurityInfoW(to.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &new_owner,
                              &new_group, nullptr, nullptr, &new_sd.memory) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(old_sd.memory, &control, &revision)) return false;
  // The list's protection travels as a flag of its own: a protected list must stay cut off from
  // the target folder's inheritable entries, an unprotected one must go on inheriting them.
  SECURITY_INFORMATION info =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  // Another owner or group takes a privilege: asked only where they differ.
  if (owner != nullptr && (new_owner == nullptr || !::EqualSid(owner, new_owner))) {
    info |= OWNER_SECURITY_INFORMATION;
  }
  if (group != nullptr && (new_group == nullptr || !::EqualSid(group, new_group))) {
    info |= GROUP_SECURITY_INFORMATION;
  }
  // The call takes a non-const name, hence the copy. Owner and group are passed regardless, but
  // take effect only when their bits are in info.
  std::wstring target = to.native();
  return ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, info, owner, group, dacl,
                                 nullptr) == ERROR_SUCCESS;
}

bool copy_stream(const std::wstring& from, const std::wstring& to) {
  const HANDLE in = ::CreateFileW(from.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  const HANDLE out = ::CreateFileW(to.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = out != INVALID_HANDLE_VALUE;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    DWORD got = 0;
    ok = ::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != 0;
    if (!ok || got == 0) break;
    DWORD put = 0;
    // A short write counts as failure; a read of zero bytes is the normal end and leaves ok true.
    ok = ::WriteFile(out, buffer.data(), got, &put, nullptr) != 0 && put == got;
  }
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  ::CloseHandle(in);
  return ok;
}

bool carry_streams(const std::filesystem::path& from, const std::filesystem::path& to) {
  WIN32_FIND_STREAM_DATA data{};
  const HANDLE find = ::FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &data, 0);
  // A file system that cannot list streams has none beyond the data.
  if (find == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    const std::wstring stream = data.cStreamName;
    // The unnamed stream is the file's main data, which is not this function's to copy. In a
    // do-while, continue still evaluates the condition, so the search moves on.
    if (stream == L"::$DATA") continue;
    // Stream names come with their leading colon and type, so plain appending gives a full stream
    // path: "a.sql" and ":note:$DATA" make "a.sql:note:$DATA".
    ok = copy_stream(from.native() + stream, to.native() + stream);
  } while (ok && ::FindNextStreamW(find, &data));
  // With ok still true, the loop ended because FindNextStreamW failed; only the end of the list
  // makes that a success.
  if (ok) ok = ::GetLastError() == ERROR_HANDLE_EOF;
  ::FindClose(find);
  return ok;
}

}  // namespace

bool carry_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!carry_security(from, to) || !carry_streams(from, to)) return false;
  const DWORD carried = attributes & CARRIED_ATTRIBUTES;
  // With nothing to carry, the target keeps the attributes it has.
  return carried == 0 || ::SetFileAttributesW(to.c_str(), carried) != 0;
}

}  // namespace tollmark
