// The release in the log and the run's manifest (TOLLMARK_MANIFEST), through
// the built binary against a local API and asset server: what a manifest
// says in each mode, what a refused or failed run leaves, and the rebuild of
// a published table from its manifest.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/local_server.h"
#include "support/process.h"
#include "support/sample.h"
#include "support/zips.h"

namespace tollmark::test {
namespace {

// The first line on stderr when no release is pinned. Its length also tells the log test where the
// next line starts.
constexpr const char* LOOKING_UP =
    "Looking up latest release from ACEmulator/ACE-World-16PY-Patches...\n";
// The path of the release documents below the server's root. The API base given to the runs ends
// in "/tree", so files written here answer the requests for releases.
constexpr const char* RELEASES = "repos/ACEmulator/ACE-World-16PY-Patches/releases";

// For bytes that went to standard output: sha256_of wants a file, so they are written to a
// temporary one first.
std::string sha256_of_bytes(const std::string& bytes) {
  TempDir dir;
  write_file(dir.path() / "bytes", bytes);
  return sha256_of(dir.path() / "bytes");
}

// `text` with each key of `values` replaced by its value.
std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  // Keys must not be empty, as an empty one would be found again without end. The closing "@"
  // matters: it keeps "@DUMP@" from matching inside "@DUMPHEX@".
  for (const auto& [key, value] : values) {
    // The search goes on behind the inserted value, so a value that contains its own key is not
    // replaced again.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

// Gives each test a server of its own over `root_`, which holds the release documents and the
// archive, and an empty working directory, `cwd_`. Tests publish releases with publish() and start
// the binary with run().
class ManifestRun : public testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test's body from running, so the tests can
    // use `server_` without checking it.
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    std::filesystem::create_directories(root_.path() / RELEASES / "tags");
    std::filesystem::copy_file(DATA / "sample.zip", root_.path() / "world.zip");
    zip_sha256_ = sha256_of(root_.path() / "world.zip");
    server_ = LocalServer::start(root_.path());
    ASSERT_NE(server_, nullptr);
    // The program prints absolute paths with links resolved. If the temporary directory is reached
    // through a link, texts built from the unresolved path would not match.
    cwd_ = std::filesystem::canonical(work_.path());
  }

  // The release document of one asset at the server's `file` (its name
  // "world.zip"), with the release's `members` and the asset's `asset`.
  std::string release(const std::string& members, const std::string& file,
                      const std::string& asset) const {
    // The strings are pasted into the JSON as they are: `members` must not be empty, since a comma
    // follows it, and `asset` is either empty or starts with its own comma.
    return "{" + members + R"(,"assets":[{"browser_download_url":")" +
           server_->url("/file/200/" + file) + R"(","name":"world.zip")" + asset + "}]}";
  }

  // Publishes `document` as the release of `tag`, and as the latest one.
  void publish(const std::string& tag, const std::string& document, bool latest = true) {
    // The tag's document stays when a later release becomes the latest, so an older release can
    // still be looked up by its tag.
    write_file(root_.path() / RELEASES / "tags" / tag, document);
    if (latest) write_file(root_.path() / RELEASES / "latest", document);
  }

  std::string digest_member() const {
    // 667 is the size of sample.zip in bytes. It also stands in the expected manifest, so both
    // change if the sample does.
    return R"(,"size":667,"digest":"sha256:)" + zip_sha256_ + "\"";
  }

  ProcessResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                    const std::filesystem::path& cwd = {}) {
    // emplace leaves an entry alone that is already there, so a test's own value for either
    // setting wins.
    env.emplace("TOLLMARK_API_BASE", server_->url("/tree"));
    env.emplace("TOLLMARK_HTTP_TIMEOUT", "5");
    return run_tollmark(args, {.cwd = cwd.empty() ? cwd_ : cwd, .env = env});
  }

  // What a download run prints from the extraction on.
  std::string extracted(const std::filesystem::path& cwd) const {
    // Absolute paths, as a download run prints them. The counts, 3 written and 1 filtered out, are
    // those of the sample dump.
    return "Extracting " + (cwd / "world.zip").string() +
           "...\nParsing SQL file: " + (cwd / "sample.sql").string() +
           "\nWriting 3 creatures (filtered out 1 with no resists or all 1.0)\n";
  }

  // Members are destroyed in reverse order, so the server, declared last, goes before the
  // directory it serves.
  TempDir root_;
  TempDir work_;
  std::filesystem::path cwd_;
  std::string zip_sha256_;
  std::unique_ptr<LocalServer> server_;
};

// Runs twice over the same state, without and with the info level, and requires the outputs to
// differ by exactly one record.
TEST_F(ManifestRun, TheLogNamesTheReleaseAtInfoLevelOnly) {
  // Each value as the release gives it, made inert and without secrets.
  publish("v0.9.292",
          release(R"("tag_name":"v0.9.292","name":"World \u001b[2J http://u:pw@h/","id":42,)"
                  R"("published_at":"2025-01-02T03:04:05Z")",
                  "world.zip", digest_member()));
  const std::string quiet = std::string(LOOKING_UP) +
                            "Using world.zip, which matches the release's sha256 digest\n" +
                            extracted(cwd_) + CLOSING;
  // A kept archive with the release's digest is used instead of a download and stays after the
  // run, so both runs print the same lines.
  write_file(cwd_ / "world.zip", read_file(DATA / "sample.zip"));

  ProcessResult r = run({"-o", "-"}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, quiet);

  r = run({"-o", "-"}, {{"TOLLMARK_LOG", "info"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The escape character from the release's name appears as the four characters \x1b, and of
  // "u:pw" only the password is replaced by "***".
  const std::string record =
      "[tollmark] [info] release tag \"v0.9.292\", name \"World \\x1b[2J http://u:***@h/\", id "
      "42, published_at \"2025-01-02T03:04:05Z\"; asset \"world.zip\", size 667, digest "
      "\"sha256:" +
      zip_sha256_ + "\"\n";
  // One record, right after the lookup's line; the rest as without it.
  const size_t start = std::string_view(LOOKING_UP).size();
  const size_t at = r.err.find(record);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.substr(start).starts_with("[")) << r.err;
  // The first line break after the lookup's line is the one that ends the record, so the record
  // closes that very line. `at` may lie behind `start`: what the line has before the record is not
  // compared. Cutting out everything from `start` to the record's end must then give the quiet
  // output.
  EXPECT_EQ(r.err.find('\n', start) + 1, at + record.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, start) + r.err.substr(at + record.size()), quiet);

  // What the release does not give is "none".
  publish("bare", release(R"("draft":false)", "world.zip", ""));
  r = run({"-o", "-"}, {{"TOLLMARK_LOG", "info"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // "none" stands without quotes, so a release whose tag really is "none" would look different.
  EXPECT_NE(r.err.find("[info] release tag none, name none, id none, published_at none; asset "
                       "\"world.zip\", size none, digest none\n"),
            std::string::npos)
      << r.err;
}

// The manifest of a download run, with "@ZIP@" for the archive's digest and
// "@RELEASE@" for the release's.
constexpr const char* DOWNLOAD_MANIFEST = R"({
  "manifest_version": 1,
  "tool": {
    "name": "tollmark",
    "version": "@VERSION@"
  },
  "release": {
    "repository": "ACEmulator/ACE-World-16PY-Patches",
    "tag_name": "v1",
    "name": null,
    "id": 7,
    "published_at": null
  },
  "asset": {
    "name": "world.zip",
    "size": 667,
    "sha256": "@ZIP@",
    "release_sha256": @RELEASE@,
    "reused": @REUSED@
  },
  "input": null,
  "dump": {
    "name": "sample.sql",
    "size": 1201,
    "crc32": "e4f1ccf6"
  },
  "outputs": [
    {
      "kind": "json",
      "path": "out.json",
      "size": 538,
      "sha256": "@JSON@"
    },
    {
      "kind": "binary",
      "path": "-",
      "size": 24,
      "sha256": "@BIN@"
    }
  ],
  "creatures": {
    "written": 3,
    "filtered_out": 1
  }
}
)";

// Takes the word between the first space and the line break. With the space at 15 and the line
// break at 21, that is 21 - 15 - 1 = 5 characters from position 16.
std::string version() {
  const std::string text = run_tollmark({"--version"}).out;
  return text.substr(text.find(' ') + 1, text.find('\n') - text.find(' ') - 1);
}

TEST_F(ManifestRun, DownloadModeRecordsTheReleaseAndTheArchive) {
  // The binary table expected on standard output, where "-b -" sends it; messages go to stderr and
  // do not mix with it.
  const std::string table = read_file(DATA / "sample.bin");
  // `release` and `reused` are raw JSON that replaces a placeholder, so they must be valid values
  // as they stand.
  struct Case {
    const char* label;
    std::string asset;      // the release's members of the asset
    bool kept;              // world.zip is here before the run
    std::string release;    // the manifest's release_sha256
    std::string reused;     // the manifest's reused
    const char* announced;  // the line before the extraction
  };
  // The template has no quotes around @RELEASE@ because the value may also be null, so a digest
  // brings its own.
  const std::string quoted = "\"" + zip_sha256_ + "\"";
  const Case cases[] = {
      {"downloaded, digest given", digest_member(), false, quoted, "false",
       "Downloading world.zip...\n"},
      {"downloaded, no digest", "", false, "null", "false", "Downloading world.zip...\n"},
      {"kept archive used again", digest_member(), true, quoted, "true",
       "Using world.zip, which matches the release's sha256 digest\n"},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty directory. A world.zip left behind could be used in place of
    // a download, and an old manifest.json could pass for this run's.
    for (const auto& name : list_dir(cwd_)) std::filesystem::remove(cwd_ / name);
    if (c.kept) write_file(cwd_ / "world.zip", read_file(DATA / "sample.zip"));
    // Members that the release gives as null, here the name and the date, stay null in the
    // manifest.
    publish("v1", release(R"("tag_name":"v1","name":null,"id":7,"published_at":null)", "world.zip",
                          c.asset));
    const ProcessResult r =
        run({"-o", "out.json", "-b", "-"}, {{"TOLLMARK_MANIFEST", "manifest.json"}});
    EXPECT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_EQ(r.out, table) << c.label;
    // Nothing new among the messages.
    EXPECT_EQ(r.err, std::string(LOOKING_UP) + c.announced + extracted(cwd_) +
                         "Writing JSON to out.json...\n" + CLOSING)
        << c.label;
    // The whole text is compared, so the order of the members, the indentation and the final line
    // break count as well.
    EXPECT_EQ(read_file(cwd_ / "manifest.json"),
              filled(DOWNLOAD_MANIFEST, {{"@VERSION@", version()},
                                         {"@ZIP@", zip_sha256_},
                                         {"@RELEASE@", c.release},
                                         {"@REUSED@", c.reused},
                                         {"@JSON@", sha256_of(cwd_ / "out.json")},
                                         {"@BIN@", sha256_of_bytes(table)}}))
        << c.label;
    // Without --keep a successful run removes the archive it downloaded and the extracted dump,
    // but not an archive that was there before.
    const std::vector<std::string> left =
        c.kept ? std::vector<std::string>{"manifest.json", "out.json", "world.zip"}
               : std::vector<std::string>{"manifest.json", "out.json"};
    EXPECT_EQ(list_dir(cwd_), left) << c.label;
  }
}

// The manifest of a run with --input, with "@NAME@" for the input's name.
constexpr const char* INPUT_MANIFEST = R"({
  "manifest_version": 1,
  "tool": {
    "name": "tollmark",
    "version": "@VERSION@"
  },
  "release": null,
  "asset": null,
  "input": {
    "name": "@NAME@",@HEX@
    "size": @SIZE@,
    "sha256": "@SHA256@"
  },
  "dump": {
    "name": "@DUMP@",@DUMPHEX@
    "size": 1201,
    "crc32": "e4f1ccf6"
  },
  "outputs": [
    {
      "kind": "json",
      "path": "-",
      "size": 351,
      "sha256": "@JSON@"
    }
  ],
  "creatures": {
    "written": 3,
    "filtered_out": 1
  }
}
)";

// Covers relative, absolute and non-UTF-8 names, for an archive and for a plain dump. The table
// must be the same each time; only what the manifest says of the input and the dump may vary.
TEST_F(ManifestRun, InputModesRecordTheInputAsReadAndNoAbsolutePath) {
  // Standard output gets the compact form: the manifest above gives it 351 bytes, against 538 for
  // the same table written to a file.
  const std::string compact = read_file(DATA / "sample.compact.json");
  std::filesystem::create_directories(cwd_ / "in");
  // A name that is not UTF-8: shown with U+FFFD, and exactly in hex.
  const std::string latin1 = "s\xE9.sql";
  std::filesystem::copy_file(DATA / "sample.zip", cwd_ / "in/sample.zip");
  std::filesystem::copy_file(DATA / "sample.sql", cwd_ / "in/sample.sql");
  std::filesystem::copy_file(DATA / "sample.sql", cwd_ / latin1);
  struct Case {
    std::string input;
    std::string name;  // as the manifest writes it
    std::string hex;   // the name's "_hex" member, if any
    std::string dump;  // the dump's name as written
    std::filesystem::path file;
  };
  // Two hex digits for each byte of the name: 73 is "s", e9 the byte that is not UTF-8, and
  // 2e73716c is ".sql". The line break in front and the comma at the end make it a line of its own
  // in the template; an empty value leaves no trace.
  const std::string sql_hex = "\n    \"name_hex\": \"73e92e73716c\",";
  // A relative input is recorded as it was typed, an absolute one by its file name alone. The dump
  // of an archive has the entry's name; a plain SQL file is its own dump and has the same name in
  // both places.
  const Case cases[] = {
      {"in/sample.zip", "in/sample.zip", "", "sample.sql", cwd_ / "in/sample.zip"},
      {"in/sample.sql", "in/sample.sql", "", "in/sample.sql", cwd_ / "in/sample.sql"},
      {(cwd_ / "in/sample.sql").string(), "sample.sql", "", "sample.sql", cwd_ / "in/sample.sql"},
      {(cwd_ / "in/sample.zip").string(), "sample.zip", "", "sample.sql", cwd_ / "in/sample.zip"},
      {latin1, "s\xEF\xBF\xBD.sql", sql_hex, "s\xEF\xBF\xBD.sql", cwd_ / latin1},
  };
  for (const Case& c : cases) {
    // Without this, a run that wrote no manifest could pass with the one from the case before.
    std::filesystem::remove(cwd_ / "manifest.json");
    const ProcessResult r =
        run({"-i", c.input, "-o", "-"}, {{"TOLLMARK_MANIFEST", "manifest.json"}});
    EXPECT_EQ(r.status, 0) << c.input << r.err;
    EXPECT_EQ(r.out, compact) << c.input;
    // Only a plain SQL input lends its name, and so the hex form, to the dump.
    const bool sql = c.input.ends_with(".sql");
    EXPECT_EQ(
        read_file(cwd_ / "manifest.json"),
        filled(INPUT_MANIFEST, {{"@VERSION@", version()},
                                {"@NAME@", c.name},
                                {"@HEX@", c.hex},
                                {"@SIZE@", std::to_string(std::filesystem::file_size(c.file))},
                                {"@SHA256@", sha256_of(c.file)},
                                {"@DUMP@", c.dump},
                                {"@DUMPHEX@", sql ? c.hex : ""},
                                {"@JSON@", sha256_of_bytes(compact)}}))
        << c.input;
    // Two of the inputs were given as absolute paths, so this would catch the directory leaking
    // into any part of the manifest.
    EXPECT_EQ(read_file(cwd_ / "manifest.json").find(cwd_.string()), std::string::npos);
  }
}

// The real archive is read in many pieces: every byte of it counts once.
TEST(ManifestOfTheWorld, TheArchiveAndItsDumpAsTheyAre) {
  // The archive comes from outside the test data and may be absent; the test is then skipped, not
  // failed.
  const std::filesystem::path world = shared_world_zip();
  if (world.empty()) GTEST_SKIP() << "the shared world database is absent";
  TempDir dir;
  std::filesystem::copy_file(world, dir.path() / "world.zip");
  const ProcessResult r =
      run_tollmark({"-i", "world.zip", "-o", "/dev/null"},
                   {.cwd = dir.path(), .env = {{"TOLLMARK_MANIFEST", "m.json"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json manifest = nlohmann::json::parse(read_file(dir.path() / "m.json"));
  EXPECT_EQ(manifest["input"]["size"], std::filesystem::file_size(world));
  EXPECT_EQ(manifest["input"]["sha256"], sha256_of(world));
  // The extracted dump stays in the directory after a run with --input, so the manifest's name for
  // it leads to the file to check against.
  const std::string name = manifest["dump"]["name"];
  const std::string dump = read_file(dir.path() / name);
  EXPECT_EQ(manifest["dump"]["size"], dump.size());
  // Computed afresh with zlib over the file on disk, starting from 0. zlib takes the length as a
  // uInt, so a dump must be smaller than 4 GiB for this check.
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(dump.data()), static_cast<uInt>(dump.size())));
  // Eight hex digits and the terminating zero. The padding keeps leading zeros, so 0x1f is
  // compared as "0000001f".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", crc);
  EXPECT_EQ(manifest["dump"]["crc32"], hex);
  // The output was an absolute path, so only its last part, "null", is recorded.
  EXPECT_EQ(manifest["outputs"][0]["path"], "null");
}

// Each case fails at a different point. The earlier manifest must survive unchanged, and the
// directory may hold only what the case lists.
TEST_F(ManifestRun, AFailedRunWritesNoManifestAndKeepsTheEarlierOne) {
  std::filesystem::copy_file(DATA / "sample.sql", cwd_ / "sample.sql");
  std::filesystem::create_directories(cwd_ / "dir");
  // One file under two names: comparing paths as text would not find that link.sql is the input.
  std::filesystem::create_hard_link(cwd_ / "sample.sql", cwd_ / "link.sql");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string manifest;
    std::string err;
    std::vector<std::string> left;  // besides sample.sql, link.sql, dir and m.json
  };
  const std::string refused = "";
  // The refused cases expect no "Parsing SQL file" line, which shows that nothing had started.
  // Among them, "./m.json" and "dir/../m.json" are one file spelled in two ways, and dir/new.json
  // does not exist yet, so the clash must be found without a file to look at. A missing folder for
  // the manifest shows only after parsing, but still before the JSON is written, so no r.json is
  // left.
  const Case cases[] = {
      // Refused before any work.
      {"the JSON output",
       {"-i", "sample.sql", "-o", "m.json"},
       "m.json",
       "Error: the manifest (m.json) is the same file as the JSON output (m.json)\n",
       {}},
      {"the binary table, spelled otherwise",
       {"-i", "sample.sql", "-b", "dir/../m.json"},
       "./m.json",
       "Error: the manifest (./m.json) is the same file as the binary table (dir/../m.json)\n",
       {}},
      {"a new output",
       {"-i", "sample.sql", "-o", "dir/new.json"},
       "dir/new.json",
       "Error: the manifest (dir/new.json) is the same file as the JSON output (dir/new.json)\n",
       {}},
      {"the input",
       {"-i", "sample.sql", "-o", "-"},
       "sample.sql",
       "Error: the manifest (sample.sql) is the same file as the input (sample.sql)\n",
       {}},
      {"a link to the input",
       {"-i", "sample.sql", "-o", "-"},
       "link.sql",
       "Error: the manifest (link.sql) is the same file as the input (sample.sql)\n",
       {}},
      {"standard output",
       {"-i", "sample.sql"},
       "-",
       "Error: invalid TOLLMARK_MANIFEST \"-\": expected a file name other than \"-\"\n",
       {}},
      // After the JSON was written: it stays, as without a manifest.
      {"the binary table fails",
       {"-i", "sample.sql", "-o", "r.json", "-b", "nodir/x.bin"},
       "m.json",
       std::string(PARSED) + "Writing JSON to r.json...\nWriting compact binary to nodir/x.bin...\n"
                             "Error: No such file or directory (os error 2)\n",
       {"r.json"}},
      {"the manifest's folder is missing",
       {"-i", "sample.sql", "-o", "r.json"},
       "nodir/m.json",
       std::string(PARSED) + "Error: the manifest cannot be written to nodir/m.json\n\nCaused by:\n"
                             "    No such file or directory (os error 2)\n",
       {}},
  };
  for (const Case& c : cases) {
    // The case with the failing binary table leaves r.json behind, while the next one expects
    // none.
    std::filesystem::remove(cwd_ / "r.json");
    // Written anew for each case, so that one case's damage is not blamed on the next.
    write_file(cwd_ / "m.json", "an earlier manifest");
    const ProcessResult r = run(c.args, {{"TOLLMARK_MANIFEST", c.manifest}});
    EXPECT_EQ(r.status, 1) << c.label;
    // Some cases ask for the table on standard output; a failed run must not have sent any of it.
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(read_file(cwd_ / "m.json"), "an earlier manifest") << c.label;
    std::vector<std::string> left = {"dir", "link.sql", "m.json", "sample.sql"};
    left.insert(left.end(), c.left.begin(), c.left.end());
    // The case's own files are appended at the end, but the listing is compared in sorted order:
    // r.json belongs between m.json and sample.sql.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(cwd_), left) << c.label;
    // dir/new.json is named as an output and as the manifest; neither the comparison nor the
    // failed run may create it.
    EXPECT_TRUE(list_dir(cwd_ / "dir").empty()) << c.label;
  }
  // Empty is unset: no manifest, and the run as it always was.
  const ProcessResult r = run({"-i", "sample.sql", "-o", "-"}, {{"TOLLMARK_MANIFEST", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(PARSED) + CLOSING);
  // Still the text written for the last case above, so the run with the empty setting did not
  // touch it.
  EXPECT_EQ(read_file(cwd_ / "m.json"), "an earlier manifest");
}

// The dump's name is known only once the archive has been read, so this clash cannot be refused at
// the start: it comes after the download, but before the dump is written.
TEST_F(ManifestRun, TheArchiveAndTheDumpMayNotTakeTheManifestsName) {
  publish("v1", release(R"("tag_name":"v1")", "world.zip", digest_member()));
  const ProcessResult r = run({"-o", "-"}, {{"TOLLMARK_MANIFEST", "sample.sql"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(LOOKING_UP) + "Downloading world.zip...\nExtracting " +
                       (cwd_ / "world.zip").string() +
                       "...\nError: the manifest (sample.sql) is the same file as the extracted "
                       "dump (" +
                       (cwd_ / "sample.sql").string() + ")\n");
  // The failed run keeps the downloaded archive, which a successful run without --keep would
  // remove. No sample.sql is there, neither as a dump nor as a manifest.
  EXPECT_EQ(list_dir(cwd_), (std::vector<std::string>{"world.zip"}));
}

// Runs `args` in `cwd` under strace with the last renameat (the manifest
// taking its name) failing with EIO.
ProcessResult with_last_rename_failing(const std::filesystem::path& cwd,
                                       const std::vector<std::string>& args,
                                       std::map<std::string, std::string> env) {
  // LeakSanitizer cannot run under a tracer.
  env.emplace("ASAN_OPTIONS", "detect_leaks=0");
  // The first run is a rehearsal on a copy, to count the renames without changing `cwd`. Both runs
  // must make the same number of them in the same order, or the failure would hit another file.
  TempDir copy;
  TempDir traces;
  std::filesystem::copy(cwd, copy.path(), std::filesystem::copy_options::recursive);
  const std::string trace = (traces.path() / "trace").string();
  // The result is not needed: what counts is the trace. With -o strace writes to a file and not to
  // stderr, where the run's messages go.
  run_tollmark_via({"strace", "-f", "-qq", "-o", trace, "-e", "trace=renameat"}, args,
                   {.cwd = copy.path(), .env = env});
  std::ifstream lines(trace);
  int renames = 0;
  for (std::string line; std::getline(lines, line);) {
    // The parenthesis makes each call count once: when strace splits a call over two lines, the
    // second says "renameat resumed" without it.
    if (line.find("renameat(") != std::string::npos) ++renames;
  }
  // If the rehearsal saw 2 renames, "when=2" lets the first one through and makes the second fail
  // with EIO.
  return run_tollmark_via({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat", "-e",
                           "inject=renameat:error=EIO:when=" + std::to_string(renames)},
                          args, {.cwd = cwd, .env = env});
}

TEST_F(ManifestRun, AManifestThatCannotTakeItsNameFailsTheRun) {
  if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
  // strace may be installed but not permitted to trace, as in some containers, so a trivial
  // command is tried first.
  if (run_process("/usr/bin/env", {"strace", "-o", "/dev/null", "true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  std::filesystem::copy_file(DATA / "sample.sql", cwd_ / "sample.sql");
  write_file(cwd_ / "m.json", "an earlier manifest");
  const ProcessResult r = with_last_rename_failing(cwd_, {"-i", "sample.sql", "-o", "r.json"},
                                                   {{"TOLLMARK_MANIFEST", "m.json"}});
  EXPECT_EQ(r.status, 1);
  // The second cause appears because r.json is already new while m.json still describes an older
  // run; the user has to learn that the two do not belong together.
  EXPECT_EQ(r.err, std::string(PARSED) +
                       "Writing JSON to r.json...\nError: the manifest was not written to m.json\n"
                       "\nCaused by:\n    0: Input/output error (os error 5)\n"
                       "    1: the earlier m.json no longer matches the outputs\n");
  // The manifest takes its name last, so its failure leaves the finished output complete.
  EXPECT_EQ(read_file(cwd_ / "r.json"), read_file(DATA / "sample.json"));
  EXPECT_EQ(read_file(cwd_ / "m.json"), "an earlier manifest");
  // No temporary file of the manifest is left over.
  EXPECT_EQ(list_dir(cwd_), (std::vector<std::string>{"m.json", "r.json", "sample.sql"}));
}

// The file the dynamic loader maps for `soname`, or an empty path.
std::filesystem::path loaded_library(const char* soname) {
  // Where the library lies differs between systems, so the loader's own search is asked rather
  // than a fixed path.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  std::filesystem::path path;
  // Copied before dlclose, because the string belongs to the loader and may go away with the
  // library.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  dlclose(handle);
  // canonical throws on an empty path, so that one is returned as it is. Otherwise the links, such
  // as one from the soname to the real file, are resolved.
  return path.empty() ? path : std::filesystem::canonical(path);
}

TEST_F(ManifestRun, WithoutLibcryptoTheRunFailsBeforeAnyWork) {
  const std::filesystem::path crypto = loaded_library("libcrypto.so.3");
  if (crypto.empty()) GTEST_SKIP() << "libcrypto.so.3 is not installed";
  // User and mount namespaces can be forbidden on a system that has unshare, so making one is
  // tried before the test relies on it.
  if (!on_path("unshare") || run_process("/usr/bin/env", {"unshare", "-rm", "true"}).status != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  std::filesystem::copy_file(DATA / "sample.sql", cwd_ / "sample.sql");
  // The library's file hidden under an empty one, in a namespace of the run's own.
  const std::vector<std::string> hidden = {
      "unshare",      "-rm", "sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"",
      crypto.string()};
  // After the script, sh takes the library's path as $0 and the command to run as $@, so neither
  // needs quoting inside the script. The mount exists only in the new namespace and hides the
  // library from this run alone.
  ProcessResult r = run_tollmark_via(hidden, {"-i", "sample.sql", "-o", "r.json"},
                                     {.cwd = cwd_, .env = {{"TOLLMARK_MANIFEST", "m.json"}}});
  EXPECT_EQ(r.status, 1);
  const std::string head =
      "Error: error computing SHA-256\n\nCaused by:\n    failed to load libcrypto: ";
  // What follows is the loader's own text, which varies; the next check only requires that it be a
  // single line ending the output.
  EXPECT_TRUE(r.err.starts_with(head)) << r.err;
  EXPECT_EQ(r.err.find('\n', head.size()) + 1, r.err.size()) << r.err;
  // No r.json: the library is needed for the manifest's digests, and the run found it missing
  // before writing anything.
  EXPECT_EQ(list_dir(cwd_), (std::vector<std::string>{"sample.sql"}));
  // A run without a manifest has no need of it.
  r = run_tollmark_via(hidden, {"-i", "sample.sql", "-o", "r.json"}, {.cwd = cwd_});
  // The library is still hidden here, so success shows that it is loaded only when a manifest is
  // asked for.
  EXPECT_EQ(r.status, 0) << r.err;
}

// The README's recipe, its very lines run by the shell: a table published
// with its manifest is rebuilt, a year and a newer release later, from the
// manifest's tag with the same tollmark, and checked with sha256sum.
TEST_F(ManifestRun, APublishedTableIsRebuiltFromItsManifest) {
  if (!on_path("jq")) GTEST_SKIP() << "jq is not installed";
  // The example that publishes a table with its manifest, and the two lines
  // after it that rebuild and check it.
  std::vector<std::string> recipe;
  // Taken from the README itself, so a change there that breaks the recipe fails this test.
  std::ifstream readme(std::string(TOLLMARK_SOURCE_DIR) + "/README.md");
  for (std::string line; std::getline(readme, line) && recipe.size() < 3;) {
    // The first match starts the recipe, and the two lines that follow are taken whatever they
    // hold.
    if (!recipe.empty() || line.find("TOLLMARK_MANIFEST=m.json") != std::string::npos) {
      // Four spaces mark a code line in Markdown; they are checked here and cut off before the
      // shell gets the line.
      ASSERT_TRUE(line.starts_with("    ")) << line;
      recipe.push_back(line.substr(4));
    }
  }
  // The lines are used by index below, so the test must stop here if the README has fewer.
  ASSERT_EQ(recipe.size(), 3u);
  // The recipe must pin the tag that is published below; with another one the lookup would find no
  // document.
  ASSERT_NE(recipe[0].find("TOLLMARK_RELEASE=v0.9.292 "), std::string::npos) << recipe[0];
  // The shell finds this tollmark, which asks the local server.
  const auto shell = [this](const std::string& script, const std::filesystem::path& cwd) {
    // The tested binary's directory comes first, so the recipe's plain "tollmark" finds it before
    // an installed one.
    const std::string path =
        std::filesystem::path(TOLLMARK_BIN).parent_path().string() + ":" + std::getenv("PATH");
    std::map<std::string, std::string> env = {{"PATH", path},
                                              {"TOLLMARK_API_BASE", server_->url("/tree")},
                                              {"TOLLMARK_HTTP_TIMEOUT", "5"}};
    std::vector<std::string> unset;
    // Settings from the environment of the test itself could change the outcome, so those not set
    // here are removed.
    for (const std::string& name : tollmark_environment()) {
      if (!env.contains(name)) unset.push_back(name);
    }
    // With -e the shell stops at the first command that fails, so a failed rebuild cannot be
    // covered up by the line after it.
    return run_process("/bin/sh", {"-ec", script}, {.cwd = cwd, .env = env, .unset_env = unset});
  };

  // One changed value, 0.5 to 0.25, is enough to make another table. If the sample no longer had
  // this row, nothing would be replaced and the comparison of the two tables below would fail.
  const std::string newer =
      filled(read_file(DATA / "sample.sql"), {{"(1,1001,64,0.5)", "(1,1001,64,0.25)"}});
  write_file(root_.path() / "newer.zip", deflate_zip("sample.sql", newer));
  publish(
      "v0.9.292",
      release(
          R"("tag_name":"v0.9.292","name":"Patches","id":1,"published_at":"2025-01-02T00:00:00Z")",
          "world.zip", ""));
  TempDir then;
  ProcessResult r = shell(recipe[0], then.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = read_file(then.path() / "v0.9.292.json");
  // Ties the published manifest to the published table before either is used for the rebuild.
  EXPECT_EQ(nlohmann::json::parse(read_file(then.path() / "m.json"))["outputs"][0]["sha256"],
            sha256_of(then.path() / "v0.9.292.json"));

  // A year later a newer release is the latest, and makes another table.
  publish(
      "v0.9.300",
      release(
          R"("tag_name":"v0.9.300","name":"Patches","id":2,"published_at":"2026-01-02T00:00:00Z")",
          "newer.zip", ""));
  TempDir latest;
  // No release is pinned here, so the run follows the latest one. The differing table proves that
  // the newer release is in effect, and that the rebuild below depends on the manifest's tag.
  r = run({"-o", "resists.json"}, {}, latest.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(latest.path() / "resists.json"), table);

  // A reader with the published manifest alone.
  TempDir later;
  // Nothing but the manifest is copied, so the tag and the expected digest can come only from it.
  std::filesystem::copy_file(then.path() / "m.json", later.path() / "m.json");
  // Both lines run in one shell and one directory, as a reader would type them one after the
  // other.
  r = shell(recipe[1] + "\n" + recipe[2], later.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.err.starts_with("Looking up release v0.9.292 from ")) << r.err;
  // The report of sha256sum for a matching file, and the only output. The comparison after it
  // checks the bytes themselves, independently of the digest.
  EXPECT_EQ(r.out, "check.json: OK\n");
  EXPECT_EQ(read_file(later.path() / "check.json"), table);
}

}  // namespace
}  // namespace tollmark::test
