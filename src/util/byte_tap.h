// A tap on the bytes a stage reads or writes, for a caller that wants to
// know them (their digest, for the run's manifest) without a second pass.
#pragma once

#include <functional>
#include <string_view>

namespace tollmark {

// Handed every byte once, in order, in pieces as the stage has them; empty
// when nobody asked, which costs the stage one test a piece.
using ByteTap = std::function<void(std::string_view bytes)>;

}  // namespace tollmark
