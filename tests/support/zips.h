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

// The same, with `content` stored as it is.
std::string stored_zip(const std::string& name, const std::string& content);

// `zip`, a one-entry archive, with `crc` for its entry's CRC-32 in both of
// its headers.
std::string with_crc(std::string zip, unsigned long crc);

}  // namespace tollmark::test
