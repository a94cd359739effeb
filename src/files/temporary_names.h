// The hidden names under which files are written before they take their
// own, and their clean-up: a name is removed when dropped, on failure, and
// (POSIX) on every signal that ends the process and can be caught, or
// (Windows) on Ctrl-C, Ctrl-Break and the console's closing. Never on
// SIGKILL or a power loss: a hidden name left then is ".{name}.{random}.tmp".
#pragma once

#include <filesystem>

namespace tollmark {

// Removes a hidden temporary name when dropped, unless released.
class TemporaryName {
 public:
  TemporaryName() = default;
  // `dir_fd`: the directory `path` is relative to (-1: the current one).
  explicit TemporaryName(std::filesystem::path path, int dir_fd = -1);
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&& other) noexcept;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  // Forgets the name without removing it (it has been renamed away).
  void release();
  void remove();

 private:
  std::filesystem::path path_;
  int dir_fd_ = -1;
  int slot_ = -1;  // entry in the list that the signal handler removes
};

// The folder of `path`, "." for a bare name.
std::filesystem::path directory_of(const std::filesystem::path& path);
// ".{name}.{random}.tmp" beside `target`.
std::filesystem::path hidden_name(const std::filesystem::path& target);

// Lists `path` (relative to `dir_fd`, -1 for the current directory) for
// removal when the process is interrupted (per system): the slot, or -1
// when it cannot be listed.
int register_temporary_name(const std::filesystem::path& path, int dir_fd);
void unregister_temporary_name(int slot);
// Removes the listed name and its slot together, so that no interruption
// in between strands the file or removes a name another process made since.
void remove_temporary_name(const std::filesystem::path& path, int dir_fd, int slot);

}  // namespace tollmark
