// Zip archives made in memory for tests.
#pragma once

#include <string>

namespace tollmark::test {

// A one-entry zip archive holding `content` deflated under `name`; its
// headers claim `declared_size` uncompressed bytes (a zip bomb when smaller).
std::string deflate_zip(const std::string& name, const std::string& content,
                        unsigned long declared_size);

// The same, with the true size.
std::string deflate_zip(const std::string& name, const std::string& content);

}  // namespace tollmark::test
