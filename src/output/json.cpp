#include "output/json.h"

namespace tollmark {

Status write_json(const Creatures& /*creatures*/, std::string_view /*output*/) {
  return Error("JSON output is not available in this build");
}

}  // namespace tollmark
