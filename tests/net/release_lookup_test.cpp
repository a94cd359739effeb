// The latest-release lookup: asset selection from the document, and the
// lookup against a local server (statuses, redirects, time-outs, TLS).
#include "net/release_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "support/local_server.h"
#include "support/process.h"

namespace tollmark::test {
namespace {

// What a lookup should give: an asset or an error with its causes. A cause
// ending in "..." is a library's sentence, which changes between its
// releases: only the part before the dots is fixed.
struct Failure {
  std::string message;
  std::vector<std::string> causes = {};
};
using Expected = std::variant<ReleaseAsset, Failure>;

bool cause_matches(const std::string& actual, const std::string& expected) {
  if (!expected.ends_with("...")) return actual == expected;
  return actual.starts_with(expected.substr(0, expected.size() - 3));
}

template <class T>
void expect_failure(const Result<T>& result, const Failure& expected, const std::string& label) {
  ASSERT_FALSE(result.ok()) << label;
  EXPECT_EQ(result.error().message, expected.message) << label;
  const std::vector<std::string>& causes = result.error().causes;
  EXPECT_TRUE(causes.size() == expected.causes.size() &&
              std::equal(causes.begin(), causes.end(), expected.causes.begin(), cause_matches))
      << label << ": " << testing::PrintToString(causes);
}

void expect_asset(const ReleaseAsset& asset, const ReleaseAsset& expected,
                  const std::string& label) {
  EXPECT_EQ(asset.browser_download_url, expected.browser_download_url) << label;
  EXPECT_EQ(asset.name, expected.name) << label;
  EXPECT_EQ(asset.sha256, expected.sha256) << label;
  EXPECT_EQ(asset.size, expected.size) << label;
}

const Failure NO_URL{"No download URL found"};
const Failure NO_NAME{"No file name found"};
// The decoder's error by its id and position.
const Failure HTML_BODY{"error decoding response body",
                        {"[json.exception.parse_error.101] parse error at line 1, column 1: ..."}};

std::string one_asset(const std::string& url_json, const std::string& name_json) {
  return R"({"assets":[{"browser_download_url":)" + url_json + R"(,"name":)" + name_json + "}]}";
}

TEST(SelectReleaseAsset, Documents) {
  const std::pair<std::string, Expected> cases[] = {
      // The answer for a missing release or an exceeded rate limit.
      {R"({"message":"Not Found","documentation_url":"https://docs.github.com"})", NO_URL},
      {"<html><body>Bad gateway</body></html>", HTML_BODY},
      {"", HTML_BODY},
      {"null", NO_URL},
      {R"([{"browser_download_url":"http://h/w.zip","name":"w.zip"}])", NO_URL},
      {R"({"assets":[]})", NO_URL},
      {R"({"assets":"w.zip"})", NO_URL},
      // An object keyed "0" is not an array.
      {R"({"assets":{"0":{"browser_download_url":"http://h/w.zip","name":"w.zip"}}})", NO_URL},
      {R"({"assets":[5]})", NO_URL},
      {R"({"assets":[{}]})", NO_URL},
      {R"({"assets":[{"name":"w.zip"}]})", NO_URL},
      {one_asset("null", R"("w.zip")"), NO_URL},
      // Only the first asset counts, even when a later one is complete.
      {R"({"assets":[{"browser_download_url":5,"name":"w.zip"},)"
       R"({"browser_download_url":"http://h/w.zip","name":"w.zip"}]})",
       NO_URL},
      {R"({"assets":[{"browser_download_url":"http://h/w.zip"}]})", NO_NAME},
      {one_asset(R"("http://h/w.zip")", "null"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", "7"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"(".")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("..")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("a/b")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("/x")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("../w.zip")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("w.zip/")"), NO_NAME},
      {one_asset(R"("http://h/w.zip")", R"("w\u0000.zip")"), NO_NAME},
      // Both strings are taken unchanged; the first asset wins even if it is
      // not the archive.
      {R"({"tag_name":"v1","assets":[{"browser_download_url":" http://h/notes?x=1 ",)"
       R"("name":" notes .txt","size":3},{"browser_download_url":"http://h/w.zip",)"
       R"("name":"w.zip"}]})",
       ReleaseAsset{" http://h/notes?x=1 ", " notes .txt", std::nullopt, 3}},
      {one_asset(R"("u")", R"("...")"), ReleaseAsset{"u", "..."}},
      {one_asset(R"("u")", R"("w\u00f6rld.zip")"), ReleaseAsset{"u", "w\xC3\xB6rld.zip"}},
  };
  for (const auto& [document, expected] : cases) {
    const Result<ReleaseAsset> result = select_release_asset(document);
    if (const auto* failure = std::get_if<Failure>(&expected)) {
      expect_failure(result, *failure, document);
    } else {
      ASSERT_TRUE(result.ok()) << document << ": " << result.error().message;
      expect_asset(result.value(), std::get<ReleaseAsset>(expected), document);
    }
  }
}

TEST(SelectReleaseAsset, DigestAndSize) {
  const std::string hex(64, 'a');
  const auto asset = [](const std::string& members) {
    return R"({"assets":[{"browser_download_url":"u","name":"w.zip")" + members + "}]}";
  };
  const std::tuple<std::string, std::optional<std::string>, std::optional<uint64_t>> cases[] = {
      {asset(R"(,"digest":"sha256:)" + hex + R"(","size":15971125)"), hex, 15971125},
      // Upper-case digits are hex too; they are compared in lower case.
      {asset(R"(,"digest":"sha256:)" + std::string(64, 'A') + R"(")"), hex, std::nullopt},
      // Absent, null, not a string, another algorithm, malformed: no digest.
      {asset(""), std::nullopt, std::nullopt},
      {asset(R"(,"digest":null,"size":null)"), std::nullopt, std::nullopt},
      {asset(R"(,"digest":7,"size":"12")"), std::nullopt, std::nullopt},
      {asset(R"(,"digest":"sha512:)" + hex + R"(","size":-1)"), std::nullopt, std::nullopt},
      {asset(R"(,"digest":"sha256:)" + hex.substr(1) + R"(","size":1.5)"), std::nullopt,
       std::nullopt},
      {asset(R"(,"digest":"sha256:)" + hex + R"(0")"), std::nullopt, std::nullopt},
      {asset(R"(,"digest":"sha256:)" + hex.substr(1) + R"(g")"), std::nullopt, std::nullopt},
      {asset(R"(,"digest":"SHA256:)" + hex + R"(")"), std::nullopt, std::nullopt},
  };
  for (const auto& [document, sha256, size] : cases) {
    const Result<ReleaseAsset> result = select_release_asset(document);
    ASSERT_TRUE(result.ok()) << document;
    expect_asset(*result, ReleaseAsset{"u", "w.zip", sha256, size}, document);
  }
}

TEST(LookupFailureCauses, StatusReasonMessageAndRateLimit) {
  const int64_t now = 1'765'800'000;  // 2025-12-15 12:00:00 UTC
  const std::string limited = "API rate limit exceeded for 203.0.113.7.";
  const std::string limited_cause = "403 Forbidden: API rate limit exceeded for 203.0.113.7.";
  struct Case {
    int status;
    std::string remaining;
    std::string reset;
    std::optional<std::string> message;
    std::vector<std::string> causes;
  };
  const Case cases[] = {
      {403,
       "0",
       "1765801380",
       limited,
       {"403 Forbidden: API rate limit exceeded for 203.0.113.7.",
        "the API rate limit resets at 2025-12-15 12:23:00 UTC, in 23 minutes"}},
      {403,
       "0",
       "1765800030",
       limited,
       {"403 Forbidden: API rate limit exceeded for 203.0.113.7.",
        "the API rate limit resets at 2025-12-15 12:00:30 UTC, in 1 minute"}},
      // Remaining requests, or no reset time: no second cause.
      {403,
       "12",
       "1765801380",
       limited,
       {"403 Forbidden: API rate limit exceeded for 203.0.113.7."}},
      {429,
       "0",
       "soon",
       limited,
       {"429 Too Many Requests: API rate limit exceeded for 203.0.113.7."}},
      {404, "", "", "Not Found", {"404 Not Found: Not Found"}},
      // No message (not a string, a body that is not JSON), a code without
      // a standard phrase.
      {500, "", "", std::nullopt, {"500 Internal Server Error"}},
      {599, "", "", std::nullopt, {"599"}},
      // The server's text is shown inert on a terminal.
      {404,
       "",
       "",
       "Not \x1b]0;pwned\x07"
       "Found\xC2\x9B",
       {"404 Not Found: Not \\x1b]0;pwned\\x07Found\\u009b"}},
      // Reset times the date cannot show, or that would overflow the
      // arithmetic, are left out; the last second of 9999 is shown.
      {403, "0", "-9223372036854775808", limited, {limited_cause}},
      {403, "0", "9223372036854775807", limited, {limited_cause}},
      {403, "0", "99999999999999999999", limited, {limited_cause}},
      {403, "0", "253402300800", limited, {limited_cause}},
      {403, "0", "-1", limited, {limited_cause}},
      {403,
       "0",
       "253402300799",
       limited,
       {limited_cause,
        "the API rate limit resets at 9999-12-31 23:59:59 UTC, in 4193941680 minutes"}},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    head.status = c.status;
    head.rate_limit_remaining = c.remaining;
    head.rate_limit_reset = c.reset;
    EXPECT_EQ(lookup_failure_causes(head, c.message, now), c.causes) << c.status;
  }
}

TEST(ReleaseUrl, OnGitHubOrAMirror) {
  EXPECT_EQ(release_url(),
            "https://api.github.com/repos/ACEmulator/ACE-World-16PY-Patches/releases/latest");
  EXPECT_EQ(release_url("http://127.0.0.1:9"),
            "http://127.0.0.1:9/repos/ACEmulator/ACE-World-16PY-Patches/releases/latest");
  // A tag is one path segment, whatever it holds.
  const std::pair<std::string_view, std::string_view> tags[] = {
      {"v0.9.292", "v0.9.292"},
      {"release/2024 x", "release%2F2024%20x"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"~_-.", "~_-."},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
  };
  for (const auto& [tag, segment] : tags) {
    EXPECT_EQ(
        release_url("http://h", tag),
        "http://h/repos/ACEmulator/ACE-World-16PY-Patches/releases/tags/" + std::string(segment))
        << tag;
  }
}

constexpr const char* API_PATH = "/repos/ACEmulator/ACE-World-16PY-Patches/releases/latest";
constexpr const char* RELEASE_DOCUMENT =
    R"({"assets":[{"browser_download_url":"http://h/w.zip","name":"w.zip"}]})";
const ReleaseAsset RELEASE_ASSET{"http://h/w.zip", "w.zip"};

// A local server with a few release documents to point the API base at.
class LookUpRelease : public testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    write_file(root_.path() / "release.json", RELEASE_DOCUMENT);
    write_file(root_.path() / "not-found.json", R"({"message":"Not Found"})");
    write_file(root_.path() / "page.html", "<html><body>Bad gateway</body></html>");
  }

  // The lookup with `base` as API base; its one message line comes first,
  // whatever happens after.
  Result<Release> fetch(const std::string& base) {
    testing::internal::CaptureStderr();
    Result<Release> result = look_up_release(http_, base);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n");
    return result;
  }

  TempDir root_;
  HttpSettings http_{.stall_timeout = std::chrono::seconds(1)};
};

TEST_F(LookUpRelease, AgainstLocalServer) {
  const auto server = LocalServer::start(root_.path());
  ASSERT_NE(server, nullptr);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  const auto sending = [](const std::string& base, std::string cause) {
    return Failure{"error sending request for url (" + base + API_PATH + ")", {std::move(cause)}};
  };
  const std::pair<std::string, Expected> cases[] = {
      {server->url("/file/200/release.json"), RELEASE_ASSET},
      // The status is not looked at: the body decides.
      {server->url("/file/404/not-found.json"),
       Failure{"No download URL found", {"404 Not Found: Not Found"}}},
      {server->url("/file/500/release.json"), RELEASE_ASSET},
      // Whatever the body, an error status is a cause.
      {server->url("/file/502/page.html"),
       Failure{HTML_BODY.message, {HTML_BODY.causes[0], "502 Bad Gateway"}}},
      {server->url("/redirect/3/file/200/release.json"), RELEASE_ASSET},
      // Too many redirects, in libcurl's words.
      {server->url("/loop"), sending(server->url("/loop"), "...")},
      {server->url("/stall-headers"),
       sending(server->url("/stall-headers"), "operation timed out: no data received for 1 s")},
  };
  for (const auto& [base, expected] : cases) {
    const Result<Release> result = fetch(base);
    if (const auto* failure = std::get_if<Failure>(&expected)) {
      expect_failure(result, *failure, base);
    } else {
      ASSERT_TRUE(result.ok()) << base << ": " << result.error().message;
      expect_asset(result.value().asset, std::get<ReleaseAsset>(expected), base);
    }
  }

  // libcurl's reason names the host, the port and the time taken, in words
  // that change between its releases ("... port N ..." up to 8.14,
  // "...:N after ..." in 8.22): only its start is fixed.
  const Result<Release> result = fetch(refused);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "error sending request for url (" + refused + API_PATH + ")");
  ASSERT_EQ(result.error().causes.size(), 1u);
  EXPECT_EQ(result.error().causes[0].rfind("Failed to connect to 127.0.0.1", 0), 0u)
      << result.error().causes[0];
}

// A TLS failure is told in libcurl's words, which change between its
// releases: what is fixed is the report's form and that the cause is TLS's.
void expect_tls_failure(const Result<Release>& result, const std::string& base) {
  ASSERT_FALSE(result.ok()) << base;
  EXPECT_EQ(result.error().message, "error sending request for url (" + base + API_PATH + ")");
  ASSERT_EQ(result.error().causes.size(), 1u);
  EXPECT_EQ(result.error().causes[0].rfind("SSL", 0), 0u) << result.error().causes[0];
}

TEST_F(LookUpRelease, HttpsTrustsOnlyTheConfiguredCa) {
  if (!on_path("openssl")) GTEST_SKIP() << "openssl is not installed";
  // Not a test of time: a loaded machine may take a while for a handshake.
  http_.stall_timeout = std::chrono::seconds(30);
  TempDir tls;
  const auto server = LocalServer::start(root_.path(), tls.path());
  ASSERT_NE(server, nullptr);
  const std::string base = server->url("/file/200/release.json");
  // Nothing here is about stalls: a handshake slowed by a loaded machine must
  // not pass for one.
  http_.stall_timeout = std::chrono::seconds(60);
  {
    http_.ca_file = (tls.path() / "ca.pem").string();
    const Result<Release> result = fetch(base);
    ASSERT_TRUE(result.ok()) << result.error().message;
    expect_asset(result.value().asset, RELEASE_ASSET, base);
  }
  http_.ca_file.clear();
  {
    // A directory of hashed certificates alone, as SSL_CERT_DIR gives it.
    TempDir certs;
    std::filesystem::copy_file(tls.path() / "ca.pem", certs.path() / "ca.pem");
    ASSERT_EQ(
        run_process(find_on_path("openssl").string(), {"rehash", certs.path().string()}).status, 0);
    http_.ca_dir = certs.path().string();
    const Result<Release> result = fetch(base);
    ASSERT_TRUE(result.ok()) << result.error().message;
    expect_asset(result.value().asset, RELEASE_ASSET, base);
    http_.ca_dir.clear();
  }
  // The system's store, which does not know the test CA.
  const Result<Release> result = fetch(base);
  expect_tls_failure(result, base);
  EXPECT_NE(result.error().causes[0].find("certificate"), std::string::npos);
}

TEST_F(LookUpRelease, HttpsRejectsACertificateForAnotherHost) {
  if (!on_path("openssl")) GTEST_SKIP() << "openssl is not installed";
  http_.stall_timeout = std::chrono::seconds(30);
  TempDir tls;
  const auto server = LocalServer::start(root_.path(), tls.path(), "DNS:example.invalid");
  ASSERT_NE(server, nullptr);
  const std::string base = server->url("/file/200/release.json");
  http_.stall_timeout = std::chrono::seconds(60);
  http_.ca_file = (tls.path() / "ca.pem").string();
  const Result<Release> result = fetch(base);
  expect_tls_failure(result, base);
  EXPECT_NE(result.error().causes[0].find("'127.0.0.1'"), std::string::npos);
}

TEST_F(LookUpRelease, SilentServerTimesOut) {
  // Waiting for the TLS greeting is bounded like waiting for any other byte.
  const SilentListener listener;
  for (const std::string scheme : {"http", "https"}) {
    const std::string base = scheme + "://127.0.0.1:" + std::to_string(listener.port());
    expect_failure(fetch(base),
                   Failure{"error sending request for url (" + base + API_PATH + ")",
                           {"operation timed out: no data received for 1 s"}},
                   base);
  }
}

TEST_F(LookUpRelease, SilentServerTimesOutAfterTheHandshake) {
  // A TLS server that completes the handshake and then never answers.
  if (!on_path("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir tls;
  const auto server = LocalServer::start(root_.path(), tls.path());
  ASSERT_NE(server, nullptr);
  http_.ca_file = (tls.path() / "ca.pem").string();
  const std::string base = server->url("/stall-headers");
  expect_failure(fetch(base),
                 Failure{"error sending request for url (" + base + API_PATH + ")",
                         {"operation timed out: no data received for 1 s"}},
                 base);
}

TEST(ReleaseSummary, EachValueAsGivenInertWithoutSecretsAndCapped) {
  const std::string hex(64, 'a');
  const std::string long_digest = "sha256:" + std::string(5000, 'b');
  struct Case {
    ReleaseInfo info;
    ReleaseAsset asset;
    std::string summary;
  };
  const Case cases[] = {
      {{"v0.9.292", "World", 42, "2025-01-02T03:04:05Z"},
       {"u", "world.zip", hex, 667, "sha256:" + hex},
       "release tag \"v0.9.292\", name \"World\", id 42, published_at \"2025-01-02T03:04:05Z\"; "
       "asset \"world.zip\", size 667, digest \"sha256:" +
           hex + "\""},
      {{},
       {"u", "w.zip"},
       "release tag none, name none, id none, published_at none; asset "
       "\"w.zip\", size none, digest none"},
      // Escape sequences, direction changes and credentials from the release.
      {{"v1\x1b[2J", "see https://user:pa55@host/x \xE2\x80\xAE", 0, "\x07"},
       {"u", "w.zip", std::nullopt, std::nullopt, "md5:1"},
       "release tag \"v1\\x1b[2J\", name \"see https://user:***@host/x \\u202e\", id 0, "
       "published_at \"\\x07\"; asset \"w.zip\", size none, digest \"md5:1\""},
      {{},
       {"u", "w.zip", std::nullopt, std::nullopt, long_digest},
       "release tag none, name none, id none, published_at none; asset \"w.zip\", size none, "
       "digest \"" +
           long_digest.substr(0, MAX_SHOWN_TEXT) + "...\""},
  };
  for (const Case& c : cases) EXPECT_EQ(release_summary(c.info, c.asset), c.summary);
}

}  // namespace
}  // namespace tollmark::test
