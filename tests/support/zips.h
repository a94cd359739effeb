// Zip archives made in memory for tests.
#pragma once

#include <optional>
#include <string>

namespace tollmark::test {

// A one-entry zip archive holding `content` deflated under `name`; its
// headers claim `declared_size` uncompressed bytes (a zip bomb when smaller)
// and the CRC-32 `crc`, the content's own unless given.
std::string deflate_zip(const std::string& name, const std::string& content,
                        unsigned long declared_size, std::optional<unsigned long> crc = {});

// The same, with the true size.
std::string deflate_zip(const std::string& name, const std::string& content);

// The same, with `content` stored as it is.
std::string stored_zip(const std::string& name, const std::string& content,
                       std::optional<unsigned long> crc = {});

}  // namespace tollmark::test
