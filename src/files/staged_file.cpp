#include "files/staged_file.h"

#include "console/text.h"
#include "files/run_files.h"
#include "platform/fd.h"

namespace tollmark {

Status name_written_file(WrittenFile& file, const std::vector<TouchedFile>& touched,
                         Naming naming) {
  if (file.named) return {};
  // Files touched since the file was staged may hold its name by now.
  for (const TouchedFile& other : touched) {
    bool known = false;
    for (const TouchedFile& guarded : file.file.guard.touched) {
      known = known || same_file(guarded.identity, other.identity);
    }
    if (!known) file.file.guard.touched.push_back(other);
  }
  if (Status s = commit_file(file.file, naming); !s) return s;
  file.named = true;
  return {};
}

void keep_after_failure(WrittenFile& file, std::string_view what,
                        const std::vector<TouchedFile>& touched, Error& error) {
  if (file.named || file.fd() < 0) return;
  Status kept = name_written_file(file, touched, Naming::NoReplace);
  if (kept) return;
  const std::string name = escape_control(display_path(file.file.target));
  // Told after the fact, never checked before: only the atomic naming decides.
  const std::string reason = file_info(file.path, false)
                                 ? name + " exists"
                                 : name + " could not be created: " + kept.error().message;
  error.causes.push_back(std::string(what) + " was not kept: " + reason);
}

}  // namespace tollmark
