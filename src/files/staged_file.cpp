#include "files/staged_file.h"

namespace tollmark {

Status name_written_file(WrittenFile& file) {
  if (file.named) return {};
  if (Status s = commit_file(file.file); !s) return s;
  file.named = true;
  return {};
}

}  // namespace tollmark
