#include "output/binary.h"

namespace tollmark {

Status write_binary_table(const Creatures& /*creatures*/, std::string_view /*binary*/) {
  return Error("binary output is not available in this build");
}

}  // namespace tollmark
