// What leaves the program is shown without secrets: the one redaction that
// error reports, message lines and the client's trace go through.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark {

// `text` with every credential blotted out: the value of any Authorization
// or Proxy-Authorization header ("[redacted]"), the password of any URL's
// user-info ("scheme://user:***@host"), and each of `secrets` wherever it
// appears ("***").
std::string redact(std::string_view text, std::span<const std::string> secrets);

// The same with the secrets the driver set for the run.
std::string redact(std::string_view text);

// Sets the run's secrets, once, before any stage runs.
void set_secrets(std::vector<std::string> secrets);

// The forms in which the credentials of `url`'s user-info can be shown: the
// password as written and percent-decoded, and "user:password" in Base64
// (a Basic authorization). None when the URL has no password.
std::vector<std::string> url_credentials(std::string_view url);

}  // namespace tollmark
