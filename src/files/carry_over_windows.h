// What a replaced file carries that its replacement must carry too, for
// the Windows staging: its security descriptor (owner, group, access
// list), its attributes and its alternate data streams.
#pragma once

#include <filesystem>

namespace tollmark {

// Gives the file at `to` what the file at `from` carries; false when any of
// it cannot be done (the file is then written in place). What a file system
// cannot hold (no security or streams on FAT) is not asked of it.
bool carry_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tollmark
