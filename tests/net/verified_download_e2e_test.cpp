// Download mode beyond the plain fetch, through the built binary against two
// local servers: the release's sha256 digest, a kept archive used again, a
// failed lookup that says why, and a token that only the API sees.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "support/local_server.h"
#include "support/process.h"
#include "support/sample.h"

namespace tollmark::test {
namespace {

// The tests compare a run's whole stderr, so this line must match byte for byte, with its final
// newline. APinnedRelease expects a different first line when a tag is set.
constexpr const char* LOOKING_UP =
    "Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n";
// The tests search stdout and stderr for this value, so it has to be text that no message or path
// would contain by chance.
constexpr const char* TOKEN = "s3cret-t0ken-value";

class VerifiedDownload : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on with null servers.
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    std::filesystem::copy_file(DATA / "sample.zip", root_.path() / "world.zip");
    write_file(root_.path() / "other.zip", "not the release's bytes");
    // Computed from the copied archive, so a changed sample.zip needs no new digest here. The
    // literal size 667 in the cases does have to follow it.
    digest_ = sha256_of(root_.path() / "world.zip");
    // The empty second argument gives a plain HTTP server; OverHttps passes a directory there.
    // Both servers read the same root, so any file written to it can be had from either, and only
    // the separate logs tell who was asked.
    api_ = LocalServer::start(root_.path(), {}, "IP:127.0.0.1", logs_.path() / "api");
    assets_ = LocalServer::start(root_.path(), {}, "IP:127.0.0.1", logs_.path() / "assets");
    ASSERT_NE(api_, nullptr);
    ASSERT_NE(assets_, nullptr);
    // The expected messages contain absolute paths. Resolving symlinks here keeps them equal to
    // what a process reports as its working directory, even where the temporary directory is
    // reached through a link.
    cwd_ = std::filesystem::canonical(work_.path());
  }

  // A run whose release document has one asset with `members` added, at the
  // asset server's `asset_path`, looked up at the API server's `api_path`.
  ProcessResult run(const std::string& members, std::vector<std::string> args = {},
                    std::map<std::string, std::string> env = {},
                    const std::string& asset_path = "/file/200/world.zip",
                    const std::string& api_path = "/file/200/release.json") {
    // The text in `members` is pasted straight after the name's closing quote, so it must be empty
    // or begin with a comma. It isn't checked, which lets a case add a null or malformed digest.
    // The document is rewritten for each run and holds the asset server's current URL.
    write_file(root_.path() / "release.json", R"({"assets":[{"browser_download_url":")" +
                                                  assets_->url(asset_path) +
                                                  R"(","name":"world.zip")" + members + "}]}");
    // The servers live on from case to case within a test. Removing both logs makes requests()
    // report this run alone, and a case that expects no requests relies on an empty result after
    // this.
    std::filesystem::remove(logs_.path() / "api");
    std::filesystem::remove(logs_.path() / "assets");
    // Assignment replaces any base URL from the caller, while the emplace below leaves a timeout
    // the caller has set.
    env["TOLLMARK_API_BASE"] = api_->url(api_path);
    env.emplace("TOLLMARK_HTTP_TIMEOUT", "5");
    // The JSON goes to stdout, so it never shows up among the files that the tests list in cwd_.
    args.insert(args.end(), {"-o", "-"});
    return run_tollmark(args, {.cwd = cwd_, .env = env});
  }

  // Starts with the comma that run() needs. The hex is taken as it comes: a string of 62 digits
  // yields the malformed case.
  std::string digest_member(const std::string& hex) const {
    return R"(,"digest":"sha256:)" + hex + R"(")";
  }

  // What a whole run prints from the extraction on.
  std::string extracted() const {
    // Reads cwd_, so it's only right after SetUp. Both paths are printed even by runs that leave
    // neither file behind; what remains on disk is checked separately.
    return "Extracting " + (cwd_ / "world.zip").string() +
           "...\nParsing SQL file: " + (cwd_ / "sample.sql").string() +
           "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n" + CLOSING;
  }

  // Served by both servers; a file written here between runs can be fetched by the next one.
  TempDir root_;
  // Kept apart from root_ and work_, so logs are neither served nor counted among a run's files.
  TempDir logs_;
  TempDir work_;
  std::filesystem::path cwd_;
  std::string digest_;
  // Members are destroyed in reverse order, so the servers go before the directories they read
  // from and log to. Keep them declared below the TempDir members.
  std::unique_ptr<LocalServer> api_;
  std::unique_ptr<LocalServer> assets_;
};

// A well-formed sha256 digest must match or the run fails; a missing, null, foreign or malformed
// one is ignored and the download proceeds.
TEST_F(VerifiedDownload, TheDigestDecides) {
  const std::string downloaded = std::string(LOOKING_UP) + "Downloading world.zip...\n";
  // Of the right form, 64 hex digits, so it's accepted as a digest and fails only when compared.
  // Dropping two digits, as the last case does, makes it malformed instead.
  const std::string wrong(64, '0');
  struct Case {
    const char* label;
    std::string members;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> on_disk;
  };
  // The two mismatch cases differ only in --keep and both leave the directory empty: a rejected
  // archive isn't kept even on request. The malformed case, also with --keep, leaves two files,
  // which shows that the flag works once the download is accepted.
  const Case cases[] = {
      {"matching digest and size",
       digest_member(digest_) + R"(,"size":667)",
       {},
       0,
       downloaded + extracted(),
       {}},
      {"mismatch",
       digest_member(wrong),
       {},
       1,
       downloaded +
           "Error: the download does not match the release's sha256 digest\n\n"
           "Caused by:\n    0: expected sha256:" +
           wrong + "\n    1: received sha256:" + digest_ + "\n",
       {}},
      {"mismatch, kept",
       digest_member(wrong),
       {"--keep"},
       1,
       downloaded +
           "Error: the download does not match the release's sha256 digest\n\n"
           "Caused by:\n    0: expected sha256:" +
           wrong + "\n    1: received sha256:" + digest_ + "\n",
       {}},
      // Not a sha256 digest of the right form: downloaded as without one.
      {"no digest", "", {}, 0, downloaded + extracted(), {}},
      {"null digest", R"(,"digest":null)", {}, 0, downloaded + extracted(), {}},
      {"other algorithm",
       R"(,"digest":"sha512:)" + wrong + R"(")",
       {},
       0,
       downloaded + extracted(),
       {}},
      {"malformed",
       digest_member(wrong.substr(2)),
       {"--keep"},
       0,
       downloaded + extracted(),
       {"sample.sql", "world.zip"}},
  };
  for (const Case& c : cases) {
    // The cases share one directory. A world.zip left by an earlier case could match the next
    // digest and be used without a download, changing both stderr and the request count.
    for (const auto& name : list_dir(cwd_)) std::filesystem::remove(cwd_ / name);
    const ProcessResult r = run(c.members, c.args);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(list_dir(cwd_), c.on_disk) << c.label;
    // Holds for the mismatches too: a wrong digest doesn't lead to a second download.
    EXPECT_EQ(requests(logs_.path() / "assets").size(), 1u) << c.label;
  }
}

// Plants a world.zip before each run. Zero asset requests prove that it was used; one proves that
// it was replaced by a download.
TEST_F(VerifiedDownload, AKeptArchiveIsUsedWhenItMatches) {
  const std::string reused =
      std::string(LOOKING_UP) + "Using world.zip, which matches the release's sha256 digest\n";
  const std::string downloaded = std::string(LOOKING_UP) + "Downloading world.zip...\n";
  struct Case {
    const char* label;
    std::string kept;  // the bytes of world.zip before the run
    std::string members;
    std::vector<std::string> args;
    std::string err;
    size_t asset_requests;
    std::vector<std::string> on_disk;
  };
  // The same bytes that digest_ was taken from, so a planted copy matches the release.
  const std::string archive = read_file(root_.path() / "world.zip");
  // In the size case the planted file has 668 bytes against the release's 667. After that download
  // the file must equal the served archive again, without the extra byte.
  const Case cases[] = {
      // Used as it is and left as it is: without --keep a run touches no
      // name but its outputs.
      {"matches",
       archive,
       digest_member(digest_) + R"(,"size":667)",
       {},
       reused + extracted(),
       0,
       {"world.zip"}},
      {"matches, kept",
       archive,
       digest_member(digest_),
       {"-k"},
       reused + extracted(),
       0,
       {"sample.sql", "world.zip"}},
      {"stale",
       "an older archive",
       digest_member(digest_),
       {"-k"},
       downloaded + extracted(),
       1,
       {"sample.sql", "world.zip"}},
      // (A release whose size is not its file's own fails the download.)
      {"size differs from the release's",
       archive + "x",
       digest_member(digest_) + R"(,"size":667)",
       {"-k"},
       downloaded + extracted(),
       1,
       {"sample.sql", "world.zip"}},
      // Nothing to verify it against: downloaded again.
      {"no digest", archive, "", {"-k"}, downloaded + extracted(), 1, {"sample.sql", "world.zip"}},
  };
  for (const Case& c : cases) {
    for (const auto& name : list_dir(cwd_)) std::filesystem::remove(cwd_ / name);
    // Has to follow the clearing loop, which would delete the planted file.
    write_file(cwd_ / "world.zip", c.kept);
    const ProcessResult r = run(c.members, c.args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    // The result must be the same whether the archive was reused or fetched.
    EXPECT_EQ(r.out, read_file(DATA / "sample.compact.json")) << c.label;
    EXPECT_EQ(requests(logs_.path() / "assets").size(), c.asset_requests) << c.label;
    EXPECT_EQ(list_dir(cwd_), c.on_disk) << c.label;
    if (std::filesystem::exists(cwd_ / "world.zip")) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing the archive's binary content.
      // For a reused file this checks that it was left unchanged, for a stale one that it was
      // fully replaced.
      EXPECT_TRUE(read_file(cwd_ / "world.zip") == archive) << c.label;
    }
  }
}

TEST_F(VerifiedDownload, AFailedLookupSaysWhy) {
  // The message contains a parenthesis followed by a quote, which would end a plain raw string
  // early, hence the `j` delimiter.
  write_file(
      root_.path() / "limit.json",
      R"j({"message":"API rate limit exceeded for 203.0.113.7. (But here's the good )j"
      R"j(news: Authenticated requests get a higher rate limit.)","documentation_url":"x"})j");
  write_file(root_.path() / "missing.json", R"({"message":"Not Found"})");
  write_file(root_.path() / "empty.json", R"({"assets":[]})");
  const auto now = std::chrono::system_clock::now();
  // By the time the program works out the wait, slightly less than 3600 seconds remain. With 3599
  // left that is 59.98 minutes, so the expected "60 minutes" holds only because the program
  // doesn't round down.
  const std::time_t reset = std::chrono::system_clock::to_time_t(now) + 3600;
  std::tm parts{};
  // The message gives the time in UTC, so the expected text is formatted in UTC too and doesn't
  // depend on the machine's time zone.
  gmtime_r(&reset, &parts);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
  // Common to all three failures. A cause block begins with a newline, which makes the blank line
  // before "Caused by:". Two causes are numbered from 0, a single one is not, and an empty asset
  // list has no block at all.
  const std::string head = std::string(LOOKING_UP) + "Error: No download URL found\n";
  const std::pair<std::string, std::string> cases[] = {
      {"/ratelimited/" + std::to_string(reset) + "/limit.json",
       head +
           "\nCaused by:\n"
           "    0: 403 Forbidden: API rate limit exceeded for 203.0.113.7. (But here's the "
           "good news: Authenticated requests get a higher rate limit.)\n"
           "    1: the API rate limit resets at " +
           when + " UTC, in 60 minutes\n"},
      {"/file/404/missing.json", head + "\nCaused by:\n    404 Not Found: Not Found\n"},
      // A 2xx document without assets reports as it always did.
      {"/file/200/empty.json", head},
  };
  for (const auto& [api_path, err] : cases) {
    const ProcessResult r = run("", {}, {}, "/file/200/world.zip", api_path);
    EXPECT_EQ(r.status, 1) << api_path;
    EXPECT_EQ(r.err, err) << api_path;
    EXPECT_TRUE(list_dir(cwd_).empty()) << api_path;
  }
}

// TOLLMARK_RELEASE: the tag's own document, named in the first line; all
// else as for the latest release.
TEST_F(VerifiedDownload, APinnedRelease) {
  write_file(root_.path() / "missing.json", R"({"message":"Not Found"})");
  // The program appends this to TOLLMARK_API_BASE, which already carries the server's answer path.
  // The logged path is therefore /file/200/release.json followed by /repos and the rest.
  const std::string repository = "/repos/ACEmulator/ACE-World-16PY-Patches";
  const std::string looking_up = "Looking up release v0.9.292 beta/2 from " +
                                 std::string("ACEmulator/ACE-World-16PY-Patches...\n");
  struct Case {
    const char* label;
    std::string tag;
    std::string api_path;
    int status;
    std::string err;
    std::vector<std::pair<std::string, std::string>> api_requests;
  };
  // The tag appears raw in the message but percent-encoded in the request: the space becomes %20
  // and the slash %2F, so the slash can't split the tag into two path segments. The refused tag is
  // echoed with its escape byte written out as \x1b, and its empty request list shows that the
  // check comes before the lookup.
  const Case cases[] = {
      {"a tag that needs encoding",
       "v0.9.292 beta/2",
       "/file/200/release.json",
       0,
       looking_up + "Downloading world.zip...\n" + extracted(),
       {{"/file/200/release.json" + repository + "/releases/tags/v0.9.292%20beta%2F2", "-"}}},
      {"an unknown tag",
       "v0.9.292 beta/2",
       "/file/404/missing.json",
       1,
       looking_up + "Error: No download URL found\n\nCaused by:\n    404 Not Found: Not Found\n",
       {{"/file/404/missing.json" + repository + "/releases/tags/v0.9.292%20beta%2F2", "-"}}},
      {"a malformed tag: refused before any request",
       "v1\x1b[2J",
       "/file/200/release.json",
       1,
       "Error: invalid TOLLMARK_RELEASE \"v1\\x1b[2J\": expected a release tag of 1 to 255 bytes "
       "without control characters\n",
       {}},
      {"set but empty: the latest release",
       "",
       "/file/200/release.json",
       0,
       std::string(LOOKING_UP) + "Downloading world.zip...\n" + extracted(),
       {{"/file/200/release.json" + repository + "/releases/latest", "-"}}},
  };
  for (const Case& c : cases) {
    for (const auto& name : list_dir(cwd_)) std::filesystem::remove(cwd_ / name);
    const ProcessResult r =
        run("", {}, {{"TOLLMARK_RELEASE", c.tag}}, "/file/200/world.zip", c.api_path);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    // A failed run must write nothing to stdout.
    EXPECT_EQ(r.out, c.status == 0 ? read_file(DATA / "sample.compact.json") : "") << c.label;
    // Compares the complete log, each entry a path and its Authorization value, with "-" where
    // none was sent.
    EXPECT_EQ(requests(logs_.path() / "api"), c.api_requests) << c.label;
    EXPECT_TRUE(list_dir(cwd_).empty()) << c.label;
  }
}

// The token belongs to the lookup request, not to the host: an asset on the API's own server, even
// behind redirects there, is still fetched without it.
TEST_F(VerifiedDownload, TheTokenGoesToTheApiAlone) {
  const std::string bearer = std::string("Bearer ") + TOKEN;
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::string asset_path;  // on the asset server, or "same:" the API server
    std::string api_path;
    std::vector<std::pair<std::string, std::string>> api_requests;
    std::vector<std::pair<std::string, std::string>> asset_requests;
  };
  const std::string lookup =
      "/file/200/release.json/repos/ACEmulator/ACE-World-16PY-Patches"
      "/releases/latest";
  // In the redirect case the count in the path drops with each hop, from /redirect/2 to
  // /redirect/1 to the file, so three asset requests follow the lookup and each must lack the
  // token.
  const Case cases[] = {
      {"GH_TOKEN, asset on another port",
       {{"GH_TOKEN", TOKEN}},
       "/file/200/world.zip",
       "/file/200/release.json",
       {{lookup, bearer}},
       {{"/file/200/world.zip", "-"}}},
      {"GITHUB_TOKEN when GH_TOKEN is empty",
       {{"GH_TOKEN", ""}, {"GITHUB_TOKEN", TOKEN}},
       "/file/200/world.zip",
       "/file/200/release.json",
       {{lookup, bearer}},
       {{"/file/200/world.zip", "-"}}},
      {"asset on the API's own server",
       {{"GH_TOKEN", TOKEN}},
       "same:/file/200/world.zip",
       "/file/200/release.json",
       {{lookup, bearer}, {"/file/200/world.zip", "-"}},
       {}},
      {"asset behind a redirect on the API's server",
       {{"GH_TOKEN", TOKEN}},
       "same:/redirect/2/file/200/world.zip",
       "/file/200/release.json",
       {{lookup, bearer},
        {"/redirect/2/file/200/world.zip", "-"},
        {"/redirect/1/file/200/world.zip", "-"},
        {"/file/200/world.zip", "-"}},
       {}},
      {"no token",
       {},
       "/file/200/world.zip",
       "/file/200/release.json",
       {{lookup, "-"}},
       {{"/file/200/world.zip", "-"}}},
  };
  for (const Case& c : cases) {
    for (const auto& name : list_dir(cwd_)) std::filesystem::remove(cwd_ / name);
    std::map<std::string, std::string> env = c.env;
    // Trace output logs the request headers, which gives the searches for the token below
    // something to fail on.
    env["TOLLMARK_LOG"] = "trace";
    std::string asset_url = c.asset_path;
    ProcessResult r;
    // run() builds asset URLs on the asset server only, so this branch repeats its steps with the
    // API server's URL. The 5 is the length of "same:".
    if (asset_url.starts_with("same:")) {
      // The release document points at the API's own server.
      write_file(root_.path() / "release.json", R"({"assets":[{"browser_download_url":")" +
                                                    api_->url(asset_url.substr(5)) +
                                                    R"(","name":"world.zip"}]})");
      std::filesystem::remove(logs_.path() / "api");
      std::filesystem::remove(logs_.path() / "assets");
      env["TOLLMARK_API_BASE"] = api_->url(c.api_path);
      r = run_tollmark({"-o", "-"}, {.cwd = cwd_, .env = env});
    } else {
      r = run("", {}, env, c.asset_path, c.api_path);
    }
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_EQ(requests(logs_.path() / "api"), c.api_requests) << c.label;
    EXPECT_EQ(requests(logs_.path() / "assets"), c.asset_requests) << c.label;
    // Never in any output, even the client's trace.
    EXPECT_EQ(r.err.find(TOKEN), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find(TOKEN), std::string::npos) << c.label;
    // Shows that the trace did reach the Authorization header and masked it. Without this, the
    // token's absence could simply mean that no headers were logged.
    if (!c.env.empty()) {
      EXPECT_NE(r.err.find("Authorization: [redacted]"), std::string::npos) << c.label;
    }
  }
}

TEST_F(VerifiedDownload, ALookupRedirectedElsewhereLosesTheToken) {
  // The API's answer is a redirect to the other server (another port, so
  // another origin): libcurl follows it without the token.
  const std::string path = "/redirect-to/" + assets_->port() + "/file/200/release.json";
  // Both servers share root_, so the release.json that run() writes is also what the asset server
  // returns to the redirected lookup.
  const ProcessResult r = run("", {}, {{"GH_TOKEN", TOKEN}}, "/file/200/world.zip", path);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto api = requests(logs_.path() / "api");
  const auto assets = requests(logs_.path() / "assets");
  // Asserted, not just expected, because the lines below index into the lists.
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].second, std::string("Bearer ") + TOKEN);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].second, "-");  // the redirected lookup
  EXPECT_EQ(assets[1], (std::pair<std::string, std::string>{"/file/200/world.zip", "-"}));
}

// One TLS server plays both parts here, so its log holds the lookup with the token first and then
// the asset request without it.
TEST_F(VerifiedDownload, OverHttps) {
  if (!on_path("openssl")) GTEST_SKIP() << "openssl is not installed";
  TempDir tls;
  // The server's certificate files go to `tls`, which is declared first and so outlives the
  // server. The program is pointed at ca.pem there through SSL_CERT_FILE, and the address given
  // here is the one it connects to.
  const auto server =
      LocalServer::start(root_.path(), tls.path(), "IP:127.0.0.1", logs_.path() / "tls");
  ASSERT_NE(server, nullptr);
  // Written by hand because run() would put the plain asset server's URL in the document.
  write_file(root_.path() / "release.json",
             R"({"assets":[{"browser_download_url":")" + server->url("/file/200/world.zip") +
                 R"(","name":"world.zip")" + digest_member(digest_) + "}]}");
  const ProcessResult r = run_tollmark(
      {"-o", "-"}, {.cwd = cwd_,
                    .env = {{"TOLLMARK_API_BASE", server->url("/file/200/release.json")},
                            {"SSL_CERT_FILE", (tls.path() / "ca.pem").string()},
                            {"GH_TOKEN", TOKEN},
                            {"TOLLMARK_LOG", "trace"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(DATA / "sample.compact.json"));
  const auto seen = requests(logs_.path() / "tls");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, std::string("Bearer ") + TOKEN);
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"/file/200/world.zip", "-"}));
  EXPECT_EQ(r.err.find(TOKEN), std::string::npos);
}

}  // namespace
}  // namespace tollmark::test
