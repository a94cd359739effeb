#include "console/redact.h"

#include <gtest/gtest.h>

namespace tollmark {
namespace {

TEST(Redact, CredentialsAreBlottedOut) {
  const std::vector<std::string> secrets = {"tok3n", "S3cret", "dTpTM2NyZXQ="};
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer tok3n", "Authorization: [redacted]"},
      {"> proxy-authorization: Basic YWxpY2U6cA==\r\n> Host: h",
       "> proxy-authorization: [redacted]\r\n> Host: h"},
      {"401 Unauthorized: Bad credentials: Host: h Authorization: Basic dTpTM2NyZXQ= Accept: x",
       "401 Unauthorized: Bad credentials: Host: h Authorization: [redacted]"},
      {"error sending request for url (http://u:S3cret@127.0.0.1:9/x)",
       "error sending request for url (http://u:***@127.0.0.1:9/x)"},
      {"Uses proxy env variable http_proxy == 'http://alice:pa%40ss@proxy:3128'",
       "Uses proxy env variable http_proxy == 'http://alice:***@proxy:3128'"},
      // A user alone (a token, for all it tells), a port, two URLs in one
      // text, whatever the credentials' length.
      {"http://u@h/ and https://h:443/p then ftp://x:y@z",
       "http://***@h/ and https://h:443/p then ftp://x:***@z"},
      {"https://ghp_0123456789@mirror/x", "https://***@mirror/x"},
      // Unencoded "/", "?" and "#" in a password: the last "@" before a
      // blank ends the credentials, not the authority.
      {"Unsupported proxy syntax in 'http://alice:pa/ss?x#y@127.0.0.1:3128'",
       "Unsupported proxy syntax in 'http://alice:***@127.0.0.1:3128'"},
      {"(http://u:p@h/x)\n\nCaused by: @", "(http://u:***@h/x)\n\nCaused by: @"},
      {"last read: '\"Bearer tok3n'", "last read: '\"Bearer ***'"},
      {"tok3ntok3n S3cretS3cret", "****** ******"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(redact(text, secrets), shown) << text;
}

TEST(Redact, TheFormsOfAnAddresssCredentials) {
  using Forms = std::vector<std::string>;
  const std::pair<std::string, Forms> cases[] = {
      {"http://u:S3cret@127.0.0.1:9", {"S3cret", "u:S3cret", "dTpTM2NyZXQ="}},
      // Percent-encoded: as written, decoded, and both in the Basic form.
      {"http://alice:p%40ss@proxy:3128/",
       {"p%40ss", "p@ss", "alice:p%40ss", "alice:p@ss", "YWxpY2U6cEBzcw==", "YWxpY2U6cCU0MHNz"}},
      // Without a scheme, as libcurl takes a proxy.
      {"alice:PASS@proxy:3128", {"PASS", "alice:PASS", "YWxpY2U6UEFTUw=="}},
      // Unencoded "/", "?" and "#" belong to the password.
      {"https://alice:pa/ss?x#y@mirror/api",
       {"pa/ss?x#y", "alice:pa/ss?x#y", "YWxpY2U6cGEvc3M/eCN5"}},
      // A token given as the user; a user alone that is too short to be one.
      {"https://ghp_0123456789@mirror", {"ghp_0123456789", "Z2hwXzAxMjM0NTY3ODk6"}},
      {"http://release@h", {}},
      {"http://u:@h", {}},
      {"https://api.github.com", {}},
      {"proxy:3128", {}},
  };
  for (const auto& [address, forms] : cases) EXPECT_EQ(url_credentials(address), forms) << address;
}

}  // namespace
}  // namespace tollmark
