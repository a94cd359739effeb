// Uses each library of the Windows prefix once, statically linked, so that a
// run under Wine shows that the prefix builds working programs. With
// TOLLMARK_SMOKE_URL set it also fetches that URL and expects the body to
// contain TOLLMARK_SMOKE_BODY.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// FullMatch has to consume the whole text, so the input stops right after the digits; a trailing
// comma would make it fail. The second group is converted to int on the way out.
TEST(Smoke, Re2) {
  std::string table;
  int id = 0;
  ASSERT_TRUE(RE2::FullMatch("INSERT INTO `creature_resist` VALUES (42",
                             R"(INSERT INTO `(\w+)` VALUES \((\d+))", &table, &id));
  EXPECT_EQ(table, "creature_resist");
  EXPECT_EQ(id, 42);
}

TEST(Smoke, Zlib) {
  const std::string text(10000, 'x');
  // compressBound gives the worst-case output size, so compress cannot run out of room even on
  // text that does not shrink.
  std::vector<Bytef> packed(compressBound(text.size()));
  // In and out: the buffer's capacity before the call, the number of bytes produced after it.
  // uncompress is then given just that many.
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(text.data()),
                     text.size()),
            Z_OK);
  std::string back(text.size(), '\0');
  uLongf back_size = back.size();
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size, packed.data(), packed_size),
      Z_OK);
  EXPECT_EQ(back, text);
  std::cout << "zlib " << zlibVersion() << "\n";
}

// Writes one entry with libarchive into memory, in `format` with `filter`,
// and reads it back; an error message instead when a step fails.
std::string round_trip(int (*format)(archive*), int (*filter)(archive*), const std::string& data) {
  // Fixed capacity of 1 MiB, and a write that does not fit fails. The test below passes 2000 lines
  // of 18 to 21 bytes, 40890 in all, which fits even uncompressed.
  std::vector<char> buffer(1 << 20);
  // libarchive keeps this pointer and updates it as output arrives, so it has to outlive the
  // writer.
  size_t used = 0;
  {
    const std::unique_ptr<archive, decltype(&archive_write_free)> w(archive_write_new(),
                                                                    archive_write_free);
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                              archive_entry_free);
    archive_entry_set_pathname(entry.get(), "world.sql");
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size has to be known before the header is written, since a tar header stores it ahead of
    // the data.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    // Evaluation stops at the first step that fails, so the error string belongs to that step.
    // Closing is part of the chain because it flushes the filter and writes the archive's end;
    // until then the buffer is incomplete.
    if (format(w.get()) != ARCHIVE_OK || filter(w.get()) != ARCHIVE_OK ||
        archive_write_open_memory(w.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK ||
        archive_write_header(w.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(w.get(), data.data(), data.size()) !=
            static_cast<la_ssize_t>(data.size()) ||
        archive_write_close(w.get()) != ARCHIVE_OK) {
      // The message is copied into the returned string before the writer that owns it is freed.
      return std::string("write: ") + archive_error_string(w.get());
    }
  }
  const std::unique_ptr<archive, decltype(&archive_read_free)> r(archive_read_new(),
                                                                 archive_read_free);
  // The reader is not told which format or filter was used; it has to recognise both from the
  // bytes.
  archive_read_support_format_all(r.get());
  archive_read_support_filter_all(r.get());
  // Owned by the reader, so it is not freed here.
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(r.get(), buffer.data(), used) != ARCHIVE_OK ||
      archive_read_next_header(r.get(), &entry) != ARCHIVE_OK) {
    return std::string("read: ") + archive_error_string(r.get());
  }
  std::string result;
  char chunk[4096];
  la_ssize_t n;
  while ((n = archive_read_data(r.get(), chunk, sizeof chunk)) > 0) result.append(chunk, n);
  // Zero ends the entry; a negative count is an error, and the partial data is dropped in favour
  // of the message.
  if (n < 0) return std::string("read: ") + archive_error_string(r.get());
  return result;
}

TEST(Smoke, Libarchive) {
  std::cout << archive_version_details() << "\n";
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "(" + std::to_string(i) + ",'Drudge',0.5),\n";
  EXPECT_EQ(round_trip(archive_write_set_format_zip, archive_write_add_filter_none, data), data)
      << "zip";
  EXPECT_EQ(
      round_trip(archive_write_set_format_pax_restricted, archive_write_add_filter_bzip2, data),
      data)
      << "tar.bz2";
  EXPECT_EQ(round_trip(archive_write_set_format_pax_restricted, archive_write_add_filter_xz, data),
            data)
      << "tar.xz";
  EXPECT_EQ(
      round_trip(archive_write_set_format_pax_restricted, archive_write_add_filter_zstd, data),
      data)
      << "tar.zst";
  EXPECT_THAT(archive_version_details(), HasSubstr("zlib/"));
  EXPECT_THAT(archive_version_details(), HasSubstr("liblzma/"));
  EXPECT_THAT(archive_version_details(), HasSubstr("bz2lib/"));
  EXPECT_THAT(archive_version_details(), HasSubstr("libzstd/"));
}

TEST(Smoke, CurlUsesSchannel) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  std::cout << curl_version() << "\n";
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // Null when libcurl has no TLS support, so this must stop the test before the string is
  // searched.
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_THAT(info->ssl_version, HasSubstr("Schannel"));
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  curl_global_cleanup();
}

// libcurl may deliver one body in several calls, with data that is not null-terminated. Returning
// any other count than the one received aborts the transfer.
size_t append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

TEST(Smoke, CurlGetsFromALocalServer) {
  const char* url = std::getenv("TOLLMARK_SMOKE_URL");
  const char* expected = std::getenv("TOLLMARK_SMOKE_BODY");
  if (url == nullptr || expected == nullptr) GTEST_SKIP() << "TOLLMARK_SMOKE_URL is not set";
  // Initialises libcurl globally by itself if that is not in effect, so this test does not depend
  // on the one above.
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << ": " << error;
  // An HTTP error status does not by itself make the transfer fail, so it is checked separately.
  // It has to be a long, the type curl_easy_getinfo writes through the pointer.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  EXPECT_THAT(body, HasSubstr(expected));
}

TEST(Smoke, JsonThroughSpdlog) {
  // The object keeps its keys sorted, which puts id before slash in the dump.
  const nlohmann::json resists = {{"id", 42}, {"slash", 0.5}};
  std::ostringstream out;
  spdlog::logger logger("smoke", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
  // Only the message itself, without time or level; the sink still appends the platform's line
  // ending.
  logger.set_pattern("%v");
  logger.info("{} {}", resists.dump(), 7);
  EXPECT_EQ(out.str(),
            "{\"id\":42,\"slash\":0.5} 7" + std::string(spdlog::details::os::default_eol));
}

}  // namespace
