// Download mode of the built binary against a local server: message lines,
// error reports, outputs and the files left behind or removed.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/local_server.h"
#include "support/process.h"
#include "support/zips.h"

namespace tollmark::test {
namespace {

constexpr const char* LOOKING_UP =
    "Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n";
const std::string ARCHIVE = "not really a zip, but the bytes the server declared";

std::string release_document(const std::string& url, const std::string& name) {
  return R"({"assets":[{"browser_download_url":")" + url + R"(","name":")" + name + R"("}]})";
}

class DownloadMode : public testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    write_file(root_.path() / "archive", ARCHIVE);
    server_ = LocalServer::start(root_.path());
    ASSERT_NE(server_, nullptr);
  }

  // Runs the binary in `cwd_` with a release whose first asset is `name` at
  // the server's `asset_path`.
  ProcessResult run(const std::string& asset_path, const std::string& name,
                    std::map<std::string, std::string> env = {}) {
    write_file(root_.path() / "release.json", release_document(server_->url(asset_path), name));
    env["TOLLMARK_API_BASE"] = server_->url("/file/200/release.json");
    env.emplace("TOLLMARK_HTTP_TIMEOUT", "1");  // unless the case sets its own
    return run_tollmark({}, {.cwd = cwd_.path(), .env = env});
  }

  TempDir root_;
  TempDir cwd_;
  std::unique_ptr<LocalServer> server_;
};

TEST_F(DownloadMode, DownloadsIntoTheCurrentDirectoryThenExtracts) {
  const ProcessResult r = run("/redirect/2/file/200/archive", "world.zip");
  const std::string head = std::string(LOOKING_UP) + "Downloading world.zip...\nExtracting " +
                           (std::filesystem::canonical(cwd_.path()) / "world.zip").string() +
                           "...\n";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  // Not a zip archive: the run fails in the extraction and keeps the download.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(cwd_.list(), std::vector<std::string>{"world.zip"});
  EXPECT_EQ(read_file(cwd_.path() / "world.zip"), ARCHIVE);
}

TEST_F(DownloadMode, WholeRunRemovesIntermediateFilesUnlessKept) {
  const std::filesystem::path data = TOLLMARK_TEST_DATA;
  std::filesystem::copy_file(data / "sample.zip", root_.path() / "sample.zip");
  std::filesystem::copy_file(data / "bad_dump.zip", root_.path() / "bad_dump.zip");
  const std::filesystem::path cwd = std::filesystem::canonical(cwd_.path());
  const std::string downloaded = std::string(LOOKING_UP) + "Downloading world.zip...\nExtracting " +
                                 (cwd / "world.zip").string() + "...\n";
  const std::string parsed = downloaded + "Parsing SQL file: " + (cwd / "sample.sql").string() +
                             "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n"
                             "Writing JSON to creature_resists.json...\n";
  const std::string done = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
  struct Case {
    const char* label;
    std::string asset_path;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> on_disk;
    // After `err`: one cause line in libcurl's words, which change between
    // its releases; this part of it stays.
    std::string library_cause = {};
  };
  const Case cases[] = {
      {"default", "/file/200/sample.zip", {}, 0, parsed + done, {"creature_resists.json"}},
      {"keep",
       "/file/200/sample.zip",
       {"--keep"},
       0,
       parsed + done,
       {"creature_resists.json", "sample.sql", "world.zip"}},
      {"scan fails: the archive is already gone, the dump stays",
       "/file/200/bad_dump.zip",
       {},
       1,
       downloaded + "Parsing SQL file: " + (cwd / "bad.sql").string() +
           "\nError: stream did not contain valid UTF-8\n",
       {"bad.sql"}},
  };
  for (const Case& c : cases) {
    for (const auto& name : cwd_.list()) std::filesystem::remove(cwd_.path() / name);
    write_file(root_.path() / "release.json",
               release_document(server_->url(c.asset_path), "world.zip"));
    const ProcessResult r = run_tollmark(
        c.args, {.cwd = cwd_.path(),
                 .env = {{"TOLLMARK_API_BASE", server_->url("/file/200/release.json")}}});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(cwd_.list(), c.on_disk) << c.label;
    if (c.status == 0) {
      EXPECT_EQ(read_file(cwd_.path() / "creature_resists.json"), read_file(data / "sample.json"));
    }
  }
}

TEST_F(DownloadMode, NeverWritesOverTheUsersFiles) {
  const std::filesystem::path data = TOLLMARK_TEST_DATA;
  std::filesystem::copy_file(data / "sample.zip", root_.path() / "sample.zip");
  const std::filesystem::path cwd = std::filesystem::canonical(cwd_.path());
  const std::filesystem::path victim = root_.path() / "victim.txt";
  const auto downloading = [&](const std::string& name) {
    return std::string(LOOKING_UP) + "Downloading " + name + "...\n";
  };
  const std::string extracting =
      downloading("world.zip") + "Extracting " + (cwd / "world.zip").string() + "...\n";
  const std::string done = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
  struct Case {
    const char* label;
    std::string asset_name;
    std::vector<std::string> args;
    std::vector<std::string> links;  // names made links to the victim first
    int status;
    std::string err;
    std::vector<std::string> on_disk;
    // After `err`: one cause line in libcurl's words, which change between
    // its releases; this part of it stays.
    std::string library_cause = {};
  };
  const Case cases[] = {
      {"json over the archive",
       "world.zip",
       {"-o", "world.zip"},
       {},
       1,
       downloading("world.zip") +
           "Error: the JSON output (world.zip) is the same file as the "
           "downloaded archive (" +
           (cwd / "world.zip").string() + ")\n",
       {}},
      {"json over the dump: the archive stays",
       "world.zip",
       {"-o", "sample.sql"},
       {},
       1,
       extracting + "Error: the JSON output (sample.sql) is the same file as the extracted dump (" +
           (cwd / "sample.sql").string() + ")\n",
       {"world.zip"}},
      {"links at both names are replaced",
       "world.zip",
       {"-o", "-", "--keep"},
       {"world.zip", "sample.sql"},
       0,
       extracting + "Parsing SQL file: " + (cwd / "sample.sql").string() +
           "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n" + done,
       {"sample.sql", "world.zip"}},
      // The dump takes the archive's name while the archive is read through
      // its descriptor; only the dump is removed, once, at the end.
      {"an asset named like its own entry",
       "sample.sql",
       {"-o", "-"},
       {},
       0,
       downloading("sample.sql") + "Extracting " + (cwd / "sample.sql").string() +
           "...\nParsing SQL file: " + (cwd / "sample.sql").string() +
           "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n" + done,
       {}},
  };
  for (const Case& c : cases) {
    for (const auto& name : cwd_.list()) std::filesystem::remove(cwd_.path() / name);
    write_file(victim, "the user's own file");
    for (const std::string& link : c.links) std::filesystem::create_symlink(victim, cwd / link);
    write_file(root_.path() / "release.json",
               release_document(server_->url("/file/200/sample.zip"), c.asset_name));
    const ProcessResult r = run_tollmark(
        c.args, {.cwd = cwd_.path(),
                 .env = {{"TOLLMARK_API_BASE", server_->url("/file/200/release.json")}}});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    if (c.status == 0) {
      EXPECT_EQ(r.out, read_file(data / "sample.compact.json")) << c.label;
    }
    EXPECT_EQ(cwd_.list(), c.on_disk) << c.label;
    EXPECT_EQ(read_file(victim), "the user's own file") << c.label;
    for (const std::string& name : c.on_disk) {
      EXPECT_FALSE(std::filesystem::is_symlink(cwd / name)) << c.label << " " << name;
    }
  }
}

// A release chosen by someone else names the files. A run that succeeds
// names them only with --keep; a run that fails keeps what was complete
// only where no file has its name, so the user's files of those names stay
// as they were. A directory on the entry's way is entered only when it is
// no link, and a name that would hide what it holds is refused.
TEST_F(DownloadMode, AHostileReleaseLeavesTheUsersFiles) {
  const std::filesystem::path data = TOLLMARK_TEST_DATA;
  const std::string sql = read_file(data / "sample.sql");
  // A row that overflows: the scan fails once the dump is complete.
  const std::string overflowing =
      sql + "INSERT INTO `weenie_properties_int` VALUES (1,1001,2,4294967296);\n";
  write_file(root_.path() / "hostile.zip", deflate_zip("projects/mydb.sql", sql));
  write_file(root_.path() / "overflow.zip", deflate_zip("projects/mydb.sql", overflowing));
  const std::filesystem::path cwd = std::filesystem::canonical(cwd_.path());
  const std::filesystem::path outside = root_.path() / "outside";
  std::filesystem::create_directories(outside);
  const auto extracting = [&](const std::string& asset) {
    return std::string(LOOKING_UP) + "Downloading " + asset + "...\nExtracting " +
           (cwd / asset).string() + "...\n";
  };
  const std::string parsing =
      "Parsing SQL file: " + (cwd / "projects" / "mydb.sql").string() + "\n";
  const std::string written = "Writing 3 creatures (filtered out 1 with no resists or all 1.0)\n";
  const std::string done = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
  const std::string overflow = "Error: number too large to fit in target type\n\nCaused by:\n";
  const std::string mine = "the user's own";
  struct Case {
    const char* label;
    std::string asset;  // served as hostile.zip or overflow.zip, named so by the release
    std::vector<std::string> args;
    bool linked;     // projects is a link to a directory outside
    bool users_zip;  // the user has a file of the asset's name
    int status;
    std::string err;
    std::vector<std::string> on_disk;
    std::string archive;   // the file of the asset's name afterwards
    std::string database;  // projects/mydb.sql afterwards, wherever it leads
  };
  const Case cases[] = {
      {"without --keep",
       "hostile.zip",
       {"-o", "-"},
       false,
       false,
       0,
       extracting("hostile.zip") + parsing + written + done,
       {"projects"},
       "",
       mine},
      {"with --keep",
       "hostile.zip",
       {"-o", "-", "--keep"},
       false,
       true,
       0,
       extracting("hostile.zip") + parsing + written + done,
       {"hostile.zip", "projects"},
       "hostile",
       sql},
      // The extraction fails: the archive is kept where no file has its name.
      {"a link on the way",
       "hostile.zip",
       {"-o", "-"},
       true,
       false,
       1,
       extracting("hostile.zip") +
           "Error: refusing to write projects/mydb.sql through the symbolic link projects\n",
       {"hostile.zip", "projects"},
       "hostile",
       mine},
      {"a link on the way, the user's archive",
       "hostile.zip",
       {"-o", "-"},
       true,
       true,
       1,
       extracting("hostile.zip") +
           "Error: refusing to write projects/mydb.sql through the symbolic link projects\n\n"
           "Caused by:\n    the archive was not kept: hostile.zip exists\n",
       {"hostile.zip", "projects"},
       mine,
       mine},
      // The scan fails: the dump is complete, but a file has its name.
      {"the scan fails",
       "overflow.zip",
       {"-o", "-"},
       false,
       false,
       1,
       extracting("overflow.zip") + parsing + overflow +
           "    the dump was not kept: projects/mydb.sql exists\n",
       {"projects"},
       "",
       mine},
      {"the scan fails with --keep",
       "overflow.zip",
       {"-o", "-", "--keep"},
       false,
       true,
       1,
       extracting("overflow.zip") + parsing + overflow +
           "    0: the archive was not kept: overflow.zip exists\n"
           "    1: the dump was not kept: projects/mydb.sql exists\n",
       {"overflow.zip", "projects"},
       mine,
       mine},
  };
  for (const Case& c : cases) {
    for (const auto& name : cwd_.list()) std::filesystem::remove_all(cwd / name);
    if (c.linked) {
      std::filesystem::create_directory_symlink(outside, cwd / "projects");
    } else {
      std::filesystem::create_directory(cwd / "projects");
    }
    write_file(cwd / "projects" / "mydb.sql", mine);
    if (c.users_zip) write_file(cwd / c.asset, mine);
    write_file(root_.path() / "release.json",
               release_document(server_->url("/file/200/" + c.asset), c.asset));
    const ProcessResult r = run_tollmark(
        c.args,
        {.cwd = cwd, .env = {{"TOLLMARK_API_BASE", server_->url("/file/200/release.json")}}});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(r.out, c.status == 0 ? read_file(data / "sample.compact.json") : "") << c.label;
    EXPECT_EQ(cwd_.list(), c.on_disk) << c.label;
    EXPECT_EQ(list_dir(cwd / "projects"), std::vector<std::string>{"mydb.sql"}) << c.label;
    EXPECT_TRUE(read_file(cwd / "projects" / "mydb.sql") == c.database) << c.label;
    if (!c.archive.empty()) {
      const std::string expected =
          c.archive == "hostile" ? read_file(root_.path() / c.asset) : c.archive;
      EXPECT_TRUE(read_file(cwd / c.asset) == expected) << c.label;
    }
  }
}

// With --keep, an asset named like its own entry: the dump takes the name,
// the archive is not kept, and nothing is left that a later run trips over.
TEST_F(DownloadMode, AnAssetNamedLikeItsEntry) {
  const std::string sql = read_file(std::filesystem::path(TOLLMARK_TEST_DATA) / "sample.sql");
  write_file(root_.path() / "served.zip", deflate_zip("x.sql", sql));
  write_file(root_.path() / "release.json",
             release_document(server_->url("/file/200/served.zip"), "x.sql"));
  const std::filesystem::path cwd = std::filesystem::canonical(cwd_.path());
  for (int round = 0; round < 2; ++round) {
    const ProcessResult r = run_tollmark(
        {"-o", "-", "--keep"},
        {.cwd = cwd, .env = {{"TOLLMARK_API_BASE", server_->url("/file/200/release.json")}}});
    EXPECT_EQ(r.status, 0) << round << r.err;
    EXPECT_EQ(cwd_.list(), std::vector<std::string>{"x.sql"}) << round;
    EXPECT_TRUE(read_file(cwd / "x.sql") == sql) << round;
  }
}

// Names that would hide what they hold are refused before anything is
// written: the asset's before the download, the entry's when the archive's
// directory is read.
TEST_F(DownloadMode, HiddenNamesAreRefused) {
  const std::string sql = read_file(std::filesystem::path(TOLLMARK_TEST_DATA) / "sample.sql");
  const std::filesystem::path cwd = std::filesystem::canonical(cwd_.path());
  const std::pair<std::string, std::string> cases[] = {{".profile", "x.sql"},
                                                       {"world.zip", ".ssh/x.sql"},
                                                       {"world.zip", "proj/.env/x.sql"},
                                                       {"world.zip", ".hidden.sql"}};
  for (const auto& [asset, entry] : cases) {
    for (const auto& name : cwd_.list()) std::filesystem::remove_all(cwd / name);
    write_file(cwd / ".profile", "the user's profile");
    write_file(root_.path() / "served.zip", deflate_zip(entry, sql));
    write_file(root_.path() / "release.json",
               release_document(server_->url("/file/200/served.zip"), asset));
    const ProcessResult r = run_tollmark(
        {"-o", "-"},
        {.cwd = cwd, .env = {{"TOLLMARK_API_BASE", server_->url("/file/200/release.json")}}});
    EXPECT_EQ(r.status, 1) << entry;
    const std::string refusal =
        asset == ".profile"
            ? std::string(LOOKING_UP) +
                  "Error: refusing to download into .profile: the release names a hidden file\n"
            : std::string(LOOKING_UP) + "Downloading world.zip...\nExtracting " +
                  (cwd / "world.zip").string() + "...\nError: refusing to extract " + entry +
                  ": the archive names a hidden file or folder\n";
    EXPECT_EQ(r.err, refusal) << entry;
    const std::vector<std::string> left = asset == ".profile"
                                              ? std::vector<std::string>{".profile"}
                                              : std::vector<std::string>{".profile", "world.zip"};
    EXPECT_EQ(cwd_.list(), left) << entry;
    EXPECT_EQ(read_file(cwd / ".profile"), "the user's profile") << entry;
  }
}

TEST_F(DownloadMode, FailureReportsAndWhatTheyLeave) {
  const std::string downloading = std::string(LOOKING_UP) + "Downloading world.zip...\n";
  struct Case {
    std::string asset_path;
    std::string name;
    std::string err;
    std::vector<std::string> on_disk;
    // After `err`: one cause line in libcurl's words, which change between
    // its releases; this part of it stays.
    std::string library_cause = {};
  };
  const Case cases[] = {
      {"/file/200/archive",
       "../world.zip",
       std::string(LOOKING_UP) + "Error: No file name found\n",
       {}},
      {"/chunked/archive", "world.zip", downloading + "Error: Failed to get content length\n", {}},
      {"/short/archive",
       "world.zip",
       downloading + "Error: error reading response body\n\nCaused by:\n    ",
       {},
       "100 bytes"},
      {"/stall/archive",
       "world.zip",
       downloading + "Error: error reading response body\n\nCaused by:\n"
                     "    operation timed out: no data received for 1 s\n",
       {}},
      // Statuses that carry no body, with the length of one: whatever the
      // client makes of them, the bytes that arrived are counted.
      {"/nobody/204/archive",
       "world.zip",
       downloading + "Error: the server sent 0 of the " + std::to_string(ARCHIVE.size()) +
           " bytes it declared\n",
       {}},
      {"/nobody/304/archive",
       "world.zip",
       downloading + "Error: the server sent 0 of the " + std::to_string(ARCHIVE.size()) +
           " bytes it declared\n",
       {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(cwd_.path() / "world.zip");
    const ProcessResult r = run(c.asset_path, c.name);
    EXPECT_EQ(r.status, 1) << c.asset_path;
    EXPECT_EQ(r.out, "") << c.asset_path;
    if (c.library_cause.empty()) {
      EXPECT_EQ(r.err, c.err) << c.asset_path;
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.asset_path;
      const std::string cause = r.err.substr(std::min(c.err.size(), r.err.size()));
      EXPECT_NE(cause.find(c.library_cause), std::string::npos) << c.asset_path << ": " << cause;
      EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << c.asset_path << ": " << cause;
      EXPECT_TRUE(cause.ends_with('\n')) << c.asset_path << ": " << cause;
    }
    EXPECT_EQ(cwd_.list(), c.on_disk) << c.asset_path;
  }
  // An earlier, complete archive of that name is left as it was.
  write_file(cwd_.path() / "world.zip", "an earlier archive");
  const ProcessResult r = run("/nobody/204/archive", "world.zip");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(cwd_.path() / "world.zip"), "an earlier archive");
}

TEST_F(DownloadMode, AMalformedSettingFailsBeforeAnyStage) {
  const ProcessResult r = run("/file/200/archive", "world.zip", {{"TOLLMARK_HTTP_TIMEOUT", "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: invalid TOLLMARK_HTTP_TIMEOUT \"0\": expected whole seconds from 1 to 86400\n");
  EXPECT_TRUE(cwd_.list().empty());
}

TEST_F(DownloadMode, ClientTraceOnlyAtDebugLevel) {
  // The trace shows the request as sent, user agent included.
  ProcessResult r = run("/file/200/archive", "world.zip", {{"TOLLMARK_LOG", "debug"}});
  EXPECT_NE(r.err.find("User-Agent: quellmoor-tools"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[debug] > GET /file/200/archive HTTP/1.1"), std::string::npos) << r.err;

  std::filesystem::remove_all(cwd_.path() / "world.zip");
  r = run("/file/200/archive", "world.zip", {{"TOLLMARK_LOG", "info"}});
  EXPECT_EQ(r.err.find("[debug]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("User-Agent"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tollmark::test
