// Download mode against servers that misbehave, through the built binary:
// an endless release document, a length other than the release's, a
// redirect from HTTPS to HTTP, servers that echo credentials, control
// characters in names and messages, extreme rate-limit headers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/local_server.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/terminal.h"
#include "support/zips.h"

namespace tollmark::test {
namespace {

constexpr const char* LOOKING_UP =
    "Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n";
constexpr const char* API_PATH = "/repos/ACEmulator/ACE-World-16PY-Patches/releases/latest";
constexpr const char* TOKEN = "ghp_T0kenThatMustNotShow";
constexpr const char* API_PASSWORD = "ApiS3cretPass";
constexpr const char* PROXY_PASSWORD = "ProxyS3cretPass";
constexpr const char* ASSET_PASSWORD = "AssetS3cretPass";
// "alice:ProxyS3cretPass" and "u:ApiS3cretPass" as a Basic authorization.
constexpr const char* PROXY_BASIC = "YWxpY2U6UHJveHlTM2NyZXRQYXNz";
constexpr const char* API_BASIC = "dTpBcGlTM2NyZXRQYXNz";
// Forms libcurl takes that are not "scheme://user:password@host": no scheme,
// unencoded "/", "?" and "#" in a password, a token as the user.
constexpr const char* NO_SCHEME_PASSWORD = "NoSchemeS3cret";
constexpr const char* ALL_PROXY_PASSWORD = "AllProxyS3cret";
constexpr const char* HTTPS_PROXY_PASSWORD = "HttpsProxyS3cret";
constexpr const char* BAD_PROXY_PASSWORD = "BadProxyS3cret/x";
constexpr const char* NO_SCHEME_API_PASSWORD = "NoSchemeApiS3cret";
constexpr const char* SLASHED_PASSWORD = "Sl/ash?S3#cret";
constexpr const char* USER_TOKEN = "ghp_UserTokenS3cret";
// "alice:NoSchemeS3cret" and "bob:AllProxyS3cret" as a Basic authorization.
constexpr const char* NO_SCHEME_BASIC = "YWxpY2U6Tm9TY2hlbWVTM2NyZXQ=";
constexpr const char* ALL_PROXY_BASIC = "Ym9iOkFsbFByb3h5UzNjcmV0";
// A name that, printed raw, clears the screen and retitles the terminal.
constexpr const char* HOSTILE = "\x1b[2J\x1b]0;pwned\x07x";
constexpr const char* HOSTILE_SHOWN = "\\x1b[2J\\x1b]0;pwned\\x07x";
constexpr const char* HOSTILE_JSON = "\\u001b[2J\\u001b]0;pwned\\u0007x";

class HostileServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    std::filesystem::copy_file(DATA / "sample.zip", root_.path() / "world.zip");
    write_file(root_.path() / "page.html", "<html><body>Service Unavailable</body></html>");
    server_ = LocalServer::start(root_.path(), {}, "IP:127.0.0.1", logs_.path() / "plain");
    ASSERT_NE(server_, nullptr);
    cwd_ = std::filesystem::canonical(work_.path());
  }

  // A release document with one asset.
  void release(const std::string& url, const std::string& name_json = "world.zip",
               const std::string& members = "") {
    write_file(root_.path() / "release.json", R"({"assets":[{"browser_download_url":")" + url +
                                                  R"(","name":")" + name_json + R"(")" + members +
                                                  "}]}");
  }

  // A run in an emptied current directory, looking the release up at `api`.
  ProcessResult run(const std::string& api, std::map<std::string, std::string> env = {},
                    std::vector<std::string> args = {"-o", "-"}) {
    for (const auto& name : list_dir(cwd_)) std::filesystem::remove(cwd_ / name);
    std::filesystem::remove(logs_.path() / "plain");
    env["TOLLMARK_API_BASE"] = api;
    env.emplace("TOLLMARK_HTTP_TIMEOUT", "5");
    // No proxy but the one a case sets.
    std::vector<std::string> unset;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      if (!env.contains(name)) unset.push_back(name);
    }
    return run_tollmark(args, {.cwd = cwd_, .env = env, .unset_env = unset});
  }

  // What a whole run prints from the extraction of `archive` on.
  std::string extracted(const std::string& archive, const std::string& dump = "sample.sql") const {
    return "Extracting " + cwd_.string() + "/" + archive +
           "...\nParsing SQL file: " + cwd_.string() + "/" + dump +
           "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n" + CLOSING;
  }

  TempDir root_;
  TempDir logs_;
  TempDir work_;
  std::filesystem::path cwd_;
  std::unique_ptr<LocalServer> server_;
};

TEST_F(HostileServer, TheLookupReadsNoMoreThanItsLimit) {
#if defined(__SANITIZE_ADDRESS__)
  // Shadow memory and the allocator's quarantine come on top.
  constexpr long MEMORY_BOUND_KB = 256 * 1024;
#else
  constexpr long MEMORY_BOUND_KB = 64 * 1024;
#endif
  const std::string too_large =
      std::string(LOOKING_UP) +
      "Error: the release document is larger than the limit of 16777216 bytes (16 MiB)\n";
  for (const std::string path : {"/endless/chunked", "/endless/declared"}) {
    const ProcessResult r = run(server_->url(path));
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, too_large) << path;
    EXPECT_TRUE(list_dir(cwd_).empty()) << path;
    // The limit and the program itself, nothing like the gigabytes sent.
    EXPECT_LT(r.max_rss_kb, MEMORY_BOUND_KB) << path;
  }
}

TEST_F(HostileServer, LargeDocumentsAreReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit the bound";
#endif
  if (!on_path("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  // Documents within the length limit that a parsed tree of would take from
  // half a gigabyte to more than one.
  constexpr size_t LIMIT = 16 << 20;
  const auto repeated = [](const std::string& text, size_t length) {
    std::string out;
    while (out.size() + text.size() <= length) out += text;
    return out;
  };
  const std::string status = "\n\nCaused by:\n    404 Not Found";
  struct Case {
    const char* name;
    std::function<std::string()> document;
    std::string err;
  };
  const std::string too_deep =
      "Error: the release document is nested deeper than the limit of 64 levels";
  const Case cases[] = {
      {"brackets.json", [&] { return std::string(LIMIT, '['); }, too_deep + status + "\n"},
      {"members.json", [&] { return repeated(R"({"a":)", LIMIT); }, too_deep + status + "\n"},
      {"empty-assets.json", [&] { return R"({"assets":[)" + repeated("{},", LIMIT - 16) + "{}]}"; },
       "Error: No download URL found" + status + "\n"},
      {"one-string.json",
       [&] { return R"({"message":")" + std::string(LIMIT - 16, 'x') + R"("})"; },
       "Error: No download URL found" + status + ": " + std::string(4096, 'x') + "...\n"},
  };
  for (const Case& c : cases) {
    {
      // Made and dropped before the run: the child starts as a copy of this
      // process, and its peak counts what this one held then.
      const std::string document = c.document();
      ASSERT_LE(document.size(), LIMIT) << c.name;
      write_file(root_.path() / c.name, document);
    }
    // Address space, not only what is touched: the run must end in its own
    // words within it.
    const ProcessResult r = run_tollmark_via(
        {"prlimit", "--as=" + std::to_string(96 << 20)}, {"-o", "-"},
        {.cwd = cwd_,
         .env = {{"TOLLMARK_API_BASE", server_->url(std::string("/file/404/") + c.name)}}});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, LOOKING_UP + c.err) << c.name;
    EXPECT_LT(r.max_rss_kb, 48 * 1024) << c.name;
    std::filesystem::remove(root_.path() / c.name);
  }
}

TEST_F(HostileServer, ALengthOtherThanTheReleasesWritesNothing) {
  struct Case {
    const char* label;
    std::string asset_path;
    std::string members;
    std::string err;
  };
  const std::string downloading = std::string(LOOKING_UP) + "Downloading world.zip...\n";
  const Case cases[] = {
      {"the release says less", "/file/200/world.zip", R"(,"size":100)",
       downloading + "Error: the server declares 667 bytes, the release says 100\n"},
      {"the server declares a terabyte", "/declare/1099511627776/world.zip", R"(,"size":667)",
       downloading + "Error: the server declares 1099511627776 bytes, the release says 667\n"},
  };
  for (const Case& c : cases) {
    release(server_->url(c.asset_path), "world.zip", c.members);
    const ProcessResult r = run(server_->url("/file/200/release.json"), {}, {"-o", "-", "-k"});
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_TRUE(list_dir(cwd_).empty()) << c.label;
  }
  // The release's own length is downloaded as before.
  release(server_->url("/file/200/world.zip"), "world.zip", R"(,"size":667)");
  const ProcessResult r = run(server_->url("/file/200/release.json"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, downloading + extracted("world.zip"));
}

TEST_F(HostileServer, HttpsIsNeverDowngraded) {
  if (!on_path("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir tls;
  const auto secure = LocalServer::start(root_.path(), tls.path());
  ASSERT_NE(secure, nullptr);
  const std::string ca = (tls.path() / "ca.pem").string();
  const std::string to_plain = "/redirect-to/" + server_->port();
  const auto refused = [](const std::string& url, const std::string& location) {
    return "Error: error sending request for url (" + url + ")\n\nCaused by:\n    refused a " +
           "redirect from HTTPS to " + location +
           ": an address that starts over HTTPS is followed over HTTPS only\n";
  };
  struct Case {
    const char* label;
    std::string api;
    std::string asset;
    int status;
    std::string err;
  };
  const std::string downloading = std::string(LOOKING_UP) + "Downloading world.zip...\n";
  const Case cases[] = {
      {"lookup redirected to HTTP", secure->url(to_plain + "/file/200/release.json"), "", 1,
       LOOKING_UP + refused(secure->url(to_plain + "/file/200/release.json") + API_PATH,
                            server_->url("/file/200/release.json") + API_PATH)},
      {"download redirected to HTTP", secure->url("/file/200/release.json"),
       secure->url(to_plain + "/file/200/world.zip"), 1,
       downloading + refused(secure->url(to_plain + "/file/200/world.zip"),
                             server_->url("/file/200/world.zip"))},
      {"HTTPS to HTTPS", secure->url("/file/200/release.json"),
       secure->url("/redirect/2/file/200/world.zip"), 0, downloading + extracted("world.zip")},
      // Plain HTTP where the address itself says so.
      {"an HTTP address in an HTTPS release", secure->url("/file/200/release.json"),
       server_->url("/file/200/world.zip"), 0, downloading + extracted("world.zip")},
  };
  for (const Case& c : cases) {
    release(c.asset.empty() ? server_->url("/file/200/world.zip") : c.asset);
    const ProcessResult r = run(c.api, {{"SSL_CERT_FILE", ca}});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    if (c.status != 0) {
      EXPECT_TRUE(requests(logs_.path() / "plain").empty()) << c.label;
      EXPECT_TRUE(list_dir(cwd_).empty()) << c.label;
    }
  }
}

TEST_F(HostileServer, SecretsAreNeverShown) {
  const auto proxy = LocalServer::start_proxy(logs_.path() / "proxy");
  ASSERT_NE(proxy, nullptr);
  const std::string port = server_->port();
  const std::string closed = std::to_string(closed_port());
  const std::string api_with_password = "http://u:" + std::string(API_PASSWORD) + "@127.0.0.1:";
  struct Case {
    const char* label;
    std::string api;
    std::map<std::string, std::string> env;
    std::string asset_url;
    // What the run says at the default level, in part.
    std::string shown;
    // Through the logging proxy, with this Basic authorization.
    std::string proxy_basic = {};
  };
  const Case cases[] = {
      {"a 401 whose message echoes the token",
       server_->url("/echo/401"),
       {{"GH_TOKEN", TOKEN}},
       "",
       "    401 Unauthorized: Bad credentials: "},
      {"a body that is not JSON echoes the token",
       server_->url("/echo-text/401"),
       {{"GH_TOKEN", TOKEN}},
       "",
       "    1: 401 Unauthorized\n"},
      {"the API base's password, echoed",
       api_with_password + port + "/echo/401",
       {},
       "",
       "Authorization: [redacted]"},
      {"the API base's password, unreachable",
       api_with_password + closed,
       {},
       "",
       "Error: error sending request for url (http://u:***@127.0.0.1:" + closed + API_PATH + ")\n"},
      {"the asset address's password",
       server_->url("/file/200/release.json"),
       {{"GH_TOKEN", TOKEN}},
       "http://bob:" + std::string(ASSET_PASSWORD) + "@127.0.0.1:" + closed + "/world.zip",
       "Error: error sending request for url (http://bob:***@127.0.0.1:" + closed +
           "/world.zip)\n"},
      {"a proxy's password",
       server_->url("/file/200/release.json"),
       {{"http_proxy",
         "http://alice:" + std::string(PROXY_PASSWORD) + "@127.0.0.1:" + proxy->port()},
        {"GH_TOKEN", TOKEN}},
       server_->url("/file/200/world.zip"),
       CLOSING,
       PROXY_BASIC},
      {"a proxy without a scheme",
       server_->url("/file/200/release.json"),
       {{"http_proxy", "alice:" + std::string(NO_SCHEME_PASSWORD) + "@127.0.0.1:" + proxy->port()},
        {"https_proxy", "carol:" + std::string(HTTPS_PROXY_PASSWORD) + "@127.0.0.1:" + closed}},
       server_->url("/file/200/world.zip"),
       CLOSING,
       NO_SCHEME_BASIC},
      {"ALL_PROXY without a scheme",
       server_->url("/file/200/release.json"),
       {{"ALL_PROXY", "bob:" + std::string(ALL_PROXY_PASSWORD) + "@127.0.0.1:" + proxy->port()}},
       server_->url("/file/200/world.zip"),
       CLOSING,
       ALL_PROXY_BASIC},
      {"a proxy libcurl cannot read",
       server_->url("/file/200/release.json"),
       {{"http_proxy", "http://alice:" + std::string(BAD_PROXY_PASSWORD) + "@127.0.0.1:" + closed}},
       "",
       // libcurl's sentence around the proxy differs between releases.
       "'http://alice:***@127.0.0.1:" + closed + "'"},
      {"the API base without a scheme",
       "u:" + std::string(NO_SCHEME_API_PASSWORD) + "@127.0.0.1:" + closed,
       {},
       "",
       "Error: error sending request for url (***@127.0.0.1:" + closed + API_PATH + ")\n"},
      {"the API base's password with a slash, a query and a fragment",
       "http://u:" + std::string(SLASHED_PASSWORD) + "@127.0.0.1:" + closed,
       {},
       "",
       "Error: error sending request for url (http://u:***@127.0.0.1:" + closed + API_PATH + ")\n"},
      {"a token as the API base's user",
       "http://" + std::string(USER_TOKEN) + "@127.0.0.1:" + closed,
       {},
       "",
       "Error: error sending request for url (http://***@127.0.0.1:" + closed + API_PATH + ")\n"},
  };
  const std::string secrets[] = {TOKEN, API_PASSWORD, PROXY_PASSWORD, ASSET_PASSWORD, PROXY_BASIC,
                                 API_BASIC, NO_SCHEME_PASSWORD, ALL_PROXY_PASSWORD,
                                 HTTPS_PROXY_PASSWORD, BAD_PROXY_PASSWORD, NO_SCHEME_API_PASSWORD,
                                 SLASHED_PASSWORD, USER_TOKEN, NO_SCHEME_BASIC, ALL_PROXY_BASIC,
                                 // Parts of them that an early end of the authority would show.
                                 "S3#cret", "UserToken"};
  for (const Case& c : cases) {
    for (const std::string level : {"", "error", "info", "debug", "trace"}) {
      const std::string label = std::string(c.label) + ", TOLLMARK_LOG=" + level;
      release(c.asset_url.empty() ? server_->url("/file/200/world.zip") : c.asset_url);
      std::filesystem::remove(logs_.path() / "proxy");
      std::map<std::string, std::string> env = c.env;
      if (!level.empty()) env["TOLLMARK_LOG"] = level;
      const ProcessResult r = run(c.api, env);
      for (const std::string& secret : secrets) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << label << ": " << secret;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << label << ": " << secret << "\n"
                                                         << r.err;
      }
      if (level.empty() || level == "error") {
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << label << "\n" << r.err;
      }
      if (!c.proxy_basic.empty()) {
        // Both requests went through the proxy, with its credentials.
        EXPECT_EQ(r.status, 0) << label << r.err;
        const auto seen = requests(logs_.path() / "proxy");
        ASSERT_EQ(seen.size(), 2u) << label;
        EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{server_->url("/file/200/world.zip"),
                                                                "Basic " + c.proxy_basic}))
            << label;
        if (level == "debug") {
          EXPECT_NE(r.err.find("Proxy-Authorization: [redacted]"), std::string::npos) << r.err;
        }
      }
    }
  }
}

TEST_F(HostileServer, OutsideTextIsInertOnATerminal) {
  const std::string sample = read_file(DATA / "sample.sql");
  write_file(root_.path() / "hostile-entry.zip",
             deflate_zip(std::string(HOSTILE) + ".sql", sample));
  write_file(root_.path() / "message.json",
             R"({"message":"Not )" + std::string(HOSTILE_JSON) + R"( Found"})");
  struct Case {
    const char* label;
    std::string asset_path;
    std::string name_json;
    std::string api_path;
    int status;
    std::string err;
    std::vector<std::string> on_disk;  // kept, under their real names
  };
  const std::string hostile_zip = std::string(HOSTILE) + ".zip";
  const std::string hostile_zip_shown = std::string(HOSTILE_SHOWN) + ".zip";
  const Case cases[] = {
      {"asset name",
       "/file/200/world.zip",
       std::string(HOSTILE_JSON) + ".zip",
       "/file/200/release.json",
       0,
       std::string(LOOKING_UP) + "Downloading " + hostile_zip_shown + "...\n" +
           extracted(hostile_zip_shown),
       {hostile_zip, "sample.sql"}},
      {"entry name",
       "/file/200/hostile-entry.zip",
       "world.zip",
       "/file/200/release.json",
       0,
       std::string(LOOKING_UP) + "Downloading world.zip...\n" +
           extracted("world.zip", std::string(HOSTILE_SHOWN) + ".sql"),
       {std::string(HOSTILE) + ".sql", "world.zip"}},
      // A C1 control (CSI) is UTF-8 in the release document.
      {"C1 control in an asset name",
       "/file/200/world.zip",
       "\\u009b2Jx.zip",
       "/file/200/release.json",
       0,
       std::string(LOOKING_UP) + "Downloading \\u009b2Jx.zip...\n" + extracted("\\u009b2Jx.zip"),
       {"sample.sql",
        "\xC2\x9B"
        "2Jx.zip"}},
      {"the API's message",
       "/file/200/world.zip",
       "world.zip",
       "/file/404/message.json",
       1,
       std::string(LOOKING_UP) +
           "Error: No download URL found\n\nCaused by:\n    404 Not Found: Not " + HOSTILE_SHOWN +
           " Found\n",
       {}},
  };
  for (const Case& c : cases) {
    release(server_->url(c.asset_path), c.name_json);
    const ProcessResult r = run(server_->url(c.api_path), {}, {"-o", "-", "-k"});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(list_dir(cwd_), c.on_disk) << c.label;
  }

  // A download address with control characters: refused by the client, whose
  // own words follow; nothing of it reaches the terminal raw.
  release(server_->url("/") + HOSTILE_JSON + ".zip", "world.zip");
  const ProcessResult bad_url = run(server_->url("/file/200/release.json"));
  EXPECT_EQ(bad_url.status, 1);
  EXPECT_EQ(bad_url.err.rfind(std::string(LOOKING_UP) +
                                  "Downloading world.zip...\nError: error sending request for "
                                  "url (" +
                                  server_->url("/") + HOSTILE_SHOWN + ".zip)\n",
                              0),
            0u)
      << bad_url.err;
  EXPECT_EQ(bad_url.err.find('\x1b'), std::string::npos) << bad_url.err;

  // A name the user typed is the user's own: shown as typed.
  const std::string typed = std::string(HOSTILE) + ".sql";
  write_file(cwd_ / typed, sample);
  const ProcessResult r = run_tollmark({"-i", typed, "-o", "-"}, {.cwd = cwd_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Parsing SQL file: " + typed + "\n", 0), 0u) << r.err;
}

// What a terminal would act on rather than show: ESC, BEL, a C1 control
// (CSI) and a right-to-left override.
bool has_raw_control(const std::string& text) {
  return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos ||
         text.find("\xC2\x9B") != std::string::npos ||
         text.find("\xE2\x80\xAE") != std::string::npos;
}

TEST_F(HostileServer, NoRawControlCharacterReachesTheTerminal) {
  // Without bars, nothing on the terminal is the run's own escape sequence.
  const auto on_terminal = [this](std::map<std::string, std::string> env) {
    std::filesystem::remove(logs_.path() / "plain");
    env.emplace("TOLLMARK_API_BASE", server_->url("/file/200/release.json"));
    env["TERM"] = "dumb";
    return run_tollmark_on_terminal(
        {"-o", "-"},
        {.cwd = cwd_, .env = env, .stdout_on_terminal = false, .stderr_on_terminal = true});
  };
  // Settings quoted in their refusal, before any request.
  const std::string tag = "a release tag of 1 to 255 bytes without control characters";
  const std::pair<std::map<std::string, std::string>, std::string> refused[] = {
      {{{"TOLLMARK_RELEASE", "v1\x1b]0;pwned\x07"}},
       "invalid TOLLMARK_RELEASE \"v1\\x1b]0;pwned\\x07\": expected " + tag},
      {{{"TOLLMARK_RELEASE", "v1\xC2\x9B"}},
       "invalid TOLLMARK_RELEASE \"v1\\u009b\": expected " + tag},
      {{{"TOLLMARK_RELEASE", "v1\xFF"}},
       "invalid TOLLMARK_RELEASE \"v1\\xff\": expected a release tag in UTF-8"},
      {{{"TOLLMARK_RELEASE", ".."}},
       "invalid TOLLMARK_RELEASE \"..\": expected a release tag other than \".\" and \"..\""},
      {{{"TOLLMARK_LOG", "\x1b[2J\xE2\x80\xAE"}},
       "invalid TOLLMARK_LOG \"\\x1b[2J\\u202e\": expected a level (trace, debug, info, warn, "
       "err, critical, off) or comma-separated name=level pairs"},
  };
  for (const auto& [env, message] : refused) {
    const TerminalResult r = on_terminal(env);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_EQ(r.terminal, "Error: " + message + "\n");
    EXPECT_TRUE(requests(logs_.path() / "plain").empty()) << message;
  }

  // A header, the trace, an asset's name and a tag shown: escaped.
  release(server_->url("/hostile-header/world.zip"), "evil\\u202epiz.zip");
  const TerminalResult r =
      on_terminal({{"TOLLMARK_LOG", "debug"},
                   {"TOLLMARK_RELEASE", "v1\xE2\x80\xAE"},
                   {"TOLLMARK_API_BASE", server_->url("/hostile-header/release.json")}});
  EXPECT_EQ(r.status, 0) << r.terminal;
  EXPECT_FALSE(has_raw_control(r.terminal)) << r.terminal;
  for (const std::string shown :
       {"Looking up release v1\\u202e from ACEmulator/ACE-World-16PY-Patches...\n",
        "< X-Hostile: \\x1b]0;pwned\\x07 \\u009b2J \\u202eevil\n",
        "Downloading evil\\u202epiz.zip...\n"}) {
    EXPECT_NE(r.terminal.find(shown), std::string::npos) << shown << "\n" << r.terminal;
  }
}

TEST_F(HostileServer, ExtremeRateLimitHeadersAreLeftOut) {
  write_file(root_.path() / "limit.json", R"({"message":"API rate limit exceeded"})");
  for (const std::string reset : {"-9223372036854775808", "9223372036854775807"}) {
    const ProcessResult r = run(server_->url("/ratelimited/" + reset + "/limit.json"));
    EXPECT_EQ(r.status, 1) << reset;
    EXPECT_EQ(r.err, std::string(LOOKING_UP) +
                         "Error: No download URL found\n\nCaused by:\n"
                         "    403 Forbidden: API rate limit exceeded\n")
        << reset;
  }
}

TEST_F(HostileServer, AnErrorStatusIsACauseWhateverTheBody) {
  // The decoder's own words come first; only their place is fixed here.
  const std::string decoding =
      std::string(LOOKING_UP) + "Error: error decoding response body\n\nCaused by:\n";
  const ProcessResult r = run(server_->url("/file/503/page.html"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(decoding + "    0: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n    1: 503 Service Unavailable\n")) << r.err;
  // With a 2xx status there is nothing more to say than the decoder's words.
  const ProcessResult ok = run(server_->url("/file/200/page.html"));
  EXPECT_EQ(ok.status, 1);
  EXPECT_EQ(ok.err.rfind(decoding + "    ", 0), 0u) << ok.err;
  EXPECT_EQ(ok.err.find("    1: "), std::string::npos) << ok.err;
}

}  // namespace
}  // namespace tollmark::test
