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
      // A user without a password, a port, two URLs in one text.
      {"http://u@h/ and https://h:443/p?a=b@c then ftp://x:y@z",
       "http://u@h/ and https://h:443/p?a=b@c then ftp://x:***@z"},
      {"last read: '\"Bearer tok3n'", "last read: '\"Bearer ***'"},
      {"tok3ntok3n S3cretS3cret", "****** ******"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(redact(text, secrets), shown) << text;
}

TEST(Redact, TheFormsOfAUrlsPassword) {
  using Forms = std::vector<std::string>;
  EXPECT_EQ(url_credentials("http://u:S3cret@127.0.0.1:9"), (Forms{"S3cret", "dTpTM2NyZXQ="}));
  // Percent-encoded: as written, decoded, and decoded in the Basic form.
  EXPECT_EQ(url_credentials("http://alice:p%40ss@proxy:3128/"),
            (Forms{"p%40ss", "p@ss", "YWxpY2U6cEBzcw=="}));
  EXPECT_EQ(url_credentials("http://u@h"), Forms{});
  EXPECT_EQ(url_credentials("http://u:@h"), Forms{});
  EXPECT_EQ(url_credentials("https://api.github.com"), Forms{});
  EXPECT_EQ(url_credentials("proxy:3128"), Forms{});
}

}  // namespace
}  // namespace tollmark
