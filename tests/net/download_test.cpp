// The download against a local server: what each response leaves on disk.
#include "net/download.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/local_server.h"
#include "support/process.h"

namespace tollmark::test {
namespace {

constexpr const char* NAME = "world.zip";

// Enough bytes for many 8192-byte pieces, none of them alike.
std::string asset_bytes() {
  std::string bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245 + 12345;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

const std::string ASSET = asset_bytes();
const std::string PAGE = "<html><body>Not Found</body></html>";

std::map<std::string, std::string> files_in(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.list()) files[name] = read_file(dir.path() / name);
  return files;
}

// A local server with the asset and an error page, and an empty current
// directory to download into.
class DownloadAsset : public testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("python3")) GTEST_SKIP() << "python3 is not installed";
    write_file(root_.path() / "asset.bin", ASSET);
    write_file(root_.path() / "page.html", PAGE);
    write_file(root_.path() / "empty", "");
    server_ = LocalServer::start(root_.path());
    ASSERT_NE(server_, nullptr);
    cwd_.emplace(work_.path());
  }
  void TearDown() override { cwd_.reset(); }

  // The download of `url` as NAME; its one message line comes first.
  Result<std::filesystem::path> download(const std::string& url) {
    Result<HttpClient> client = build_http_client({.stall_timeout = std::chrono::seconds(1)});
    if (!client) return client.error();
    testing::internal::CaptureStderr();
    Result<WrittenFile> file = download_asset(std::move(*client), ReleaseAsset{url, NAME}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Downloading world.zip...\n");
    if (!file) return file.error();
    return file->path;
  }

  TempDir root_;
  TempDir work_;
  std::unique_ptr<LocalServer> server_;
  std::optional<ScopedCwd> cwd_;
};

TEST_F(DownloadAsset, WhatEachResponseLeavesOnDisk) {
  struct Case {
    std::string path;
    std::optional<std::string> failure;  // the error's message, none on success
    std::vector<std::string> causes;
    std::map<std::string, std::string> on_disk;
    std::optional<std::string> already_there = {};
    // Instead of `causes`: one cause in libcurl's words, which change between
    // its releases; this part of it stays (none: only that there is one).
    std::optional<std::string> library_cause = {};
  };
  const std::string reading = "error reading response body";
  const std::string loop = "error sending request for url (" + server_->url("/loop") + ")";
  const Case cases[] = {
      {"/file/200/asset.bin", {}, {}, {{NAME, ASSET}}},
      // The hops' own bodies are not saved.
      {"/redirect/3/file/200/asset.bin", {}, {}, {{NAME, ASSET}}},
      // The status is not looked at; a 3xx without Location is final.
      {"/file/404/page.html", {}, {}, {{NAME, PAGE}}},
      {"/file/300/asset.bin", {}, {}, {{NAME, ASSET}}},
      {"/file/200/empty", {}, {}, {{NAME, ""}}},
      {"/file/200/page.html", {}, {}, {{NAME, PAGE}}, ASSET},
      // Bytes past the declared length are not part of the body.
      {"/long/asset.bin", {}, {}, {{NAME, ASSET}}},
      {"/chunked/asset.bin", "Failed to get content length", {}, {}},
      {"/unframed/asset.bin", "Failed to get content length", {}, {}},
      // A body that stops early leaves nothing under the name, and an
      // earlier file of that name as it was.
      {"/short/asset.bin", reading, {}, {}, {}, "100 bytes"},
      {"/stall/asset.bin", reading, {"operation timed out: no data received for 1 s"}, {}},
      {"/reset/asset.bin", reading, {}, {}, {}, ""},
      {"/reset/asset.bin", reading, {}, {{NAME, PAGE}}, PAGE, ""},
      {"/loop", loop, {}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(work_.path() / NAME);
    if (c.already_there) write_file(work_.path() / NAME, *c.already_there);
    const Result<std::filesystem::path> result = download(server_->url(c.path));
    if (c.failure) {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error().message, *c.failure) << c.path;
      if (!c.library_cause) {
        EXPECT_EQ(result.error().causes, c.causes) << c.path;
      } else {
        ASSERT_EQ(result.error().causes.size(), 1u) << c.path;
        EXPECT_NE(result.error().causes[0].find(*c.library_cause), std::string::npos)
            << c.path << ": " << result.error().causes[0];
      }
    } else {
      ASSERT_TRUE(result.ok()) << c.path << ": " << result.error().message;
      EXPECT_EQ(result.value(), std::filesystem::current_path() / NAME) << c.path;
      EXPECT_TRUE(result.value().is_absolute()) << c.path;
    }
    EXPECT_EQ(files_in(work_), c.on_disk) << c.path;
  }
}

TEST_F(DownloadAsset, RefusedConnectionCreatesNothing) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/w.zip";
  const Result<std::filesystem::path> result = download(url);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "error sending request for url (" + url + ")");
  EXPECT_TRUE(work_.list().empty());
}

TEST_F(DownloadAsset, OnlyWebAddressesAreFetched) {
  const std::string secret = (root_.path() / "asset.bin").string();
  const std::string url = "file://" + secret;
  const Result<std::filesystem::path> result = download(url);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "error sending request for url (" + url + ")");
  ASSERT_EQ(result.error().causes.size(), 1u);
  // libcurl's sentence for it changes between releases; it names the scheme.
  EXPECT_NE(result.error().causes[0].find("\"file\""), std::string::npos)
      << result.error().causes[0];
  EXPECT_TRUE(work_.list().empty());
}

TEST_F(DownloadAsset, OutputFileThatCannotBeCreated) {
  std::filesystem::create_directory(work_.path() / NAME);
  const Result<std::filesystem::path> result = download(server_->url("/file/200/asset.bin"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Is a directory (os error 21)");
  EXPECT_TRUE(result.error().causes.empty());
  EXPECT_TRUE(std::filesystem::is_empty(work_.path() / NAME));
}

}  // namespace
}  // namespace tollmark::test
