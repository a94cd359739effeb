// What leaves the program is shown without secrets: the one redaction that
// error reports, message lines and the client's trace go through.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark {

// `text` with every credential blotted out: the value of any Authorization
// or Proxy-Authorization header ("[redacted]"), the credentials of any URL
// up to the last "@" before a blank ("scheme://user:***@host", or
// "scheme://***@host" for a user alone), and each of `secrets` wherever it
// appears ("***").
std::string redact(std::string_view text, std::span<const std::string> secrets);

// The same with the secrets the driver set for the run.
std::string redact(std::string_view text);

// Sets the run's secrets, once, before any stage runs.
void set_secrets(std::vector<std::string> secrets);

// A user without a password is taken for a secret (a token) from this
// length on.
inline constexpr size_t MIN_USER_SECRET = 8;

// The forms in which the credentials of an address from the environment can
// be shown. They are what lies between "://" (or the start, without a
// scheme) and the last "@" before the first blank: the password, and
// "user:password", as written and percent-decoded, and their Base64 (a
// Basic authorization); for a user without a password, the user in the same
// forms, when it is MIN_USER_SECRET bytes or longer. None without an "@".
std::vector<std::string> url_credentials(std::string_view address);

}  // namespace tollmark
