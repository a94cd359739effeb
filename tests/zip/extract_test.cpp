// extract_zip on archives made by real tools (tests/data/zip/make_fixtures.py).
#include "zip/extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/scan_while_extracting.h"
#include "dump/scan.h"
#include "platform/fd.h"
#include "resists/resists.h"
#include "support/process.h"
#include "support/zips.h"
#include "zip/decode.h"
#include "zip/directory.h"

namespace tollmark {
namespace {

using test::read_file;
using test::TempDir;

const std::filesystem::path FIXTURES = std::filesystem::path(TOLLMARK_TEST_DATA) / "zip";

std::string payload(const char* name) {
  return read_file(FIXTURES / "payload" / name);
}

// Runs the test body inside `dir` and returns to the previous directory.
class InsideDir {
 public:
  explicit InsideDir(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InsideDir() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

struct Extraction {
  Result<std::filesystem::path> result;
  std::string err;
};

Extraction extract_in(const std::filesystem::path& dir, const std::filesystem::path& archive) {
  InsideDir inside(dir);
  testing::internal::CaptureStderr();
  Result<WrittenFile> result = extract_zip(archive);
  std::string err = testing::internal::GetCapturedStderr();
  if (!result) return {result.error(), std::move(err)};
  return {result->path, std::move(err)};
}

struct SuccessCase {
  const char* archive;
  const char* written;  // entry name, relative to the current directory
  const char* payload;
  const char* existing_dir = nullptr;  // created before the call
};

TEST(ExtractZip, WritesTheFirstSqlEntry) {
  const SuccessCase cases[] = {
      // Every method, from the tools that write it.
      {"7z-copy.zip", "dump.sql", "small.sql"},
      {"7z-deflate.zip", "dump.sql", "small.sql"},
      {"7z-deflate64.zip", "dump.sql", "small.sql"},
      {"7z-deflate64-far.zip", "far.sql", "far.sql"},
      {"7z-bzip2.zip", "dump.sql", "small.sql"},
      {"7z-lzma.zip", "dump.sql", "small.sql"},
      {"7z-ppmd.zip", "dump.sql", "small.sql"},
      {"7z-xz.zip", "dump.sql", "small.sql"},
      {"zstd.zip", "dump.sql", "small.sql"},
      {"zip-deflate.zip", "dump.sql", "small.sql"},
      {"zip-stored.zip", "dump.sql", "small.sql"},
      {"py-stored.zip", "dump.sql", "small.sql"},
      {"py-deflate.zip", "dump.sql", "small.sql"},
      {"py-bzip2.zip", "dump.sql", "small.sql"},
      {"py-lzma.zip", "dump.sql", "small.sql"},
      {"py-lzma-empty.zip", "dump.sql", "empty.sql"},
      // Sizes after the data (flag bit 3): the header made for libarchive
      // carries the directory's sizes and must not pass that bit on.
      {"py-lzma-streamed.zip", "dump.sql", "small.sql"},
      // Container variants.
      {"zip-zip64.zip", "dump.sql", "small.sql"},
      {"zip-bzip2-zip64.zip", "dump.sql", "small.sql"},
      {"py-zip64.zip", "dump.sql", "small.sql"},
      {"py-streamed.zip", "dump.sql", "small.sql"},
      {"zip-comment.zip", "dump.sql", "small.sql"},
      {"zip-sfx.zip", "dump.sql", "small.sql"},
      // Entry choice.
      {"reordered.zip", "second.sql", "small.sql"},
      {"two-sql.zip", "a.sql", "small.sql"},
      {"subdir.zip", "data/world.sql", "small.sql", "data"},
      {"unsafe-then-good.zip", "good.sql", "small.sql"},
      {"dir-entry.zip", "real.sql", "small.sql"},
      {"utf8-name.zip",
       "donn\xC3\xA9"
       "es.sql",
       "small.sql"},
      {"cp437-name.zip", "caf\xC3\xA9.sql", "small.sql"},
      {"encrypted-after.zip", "dump.sql", "small.sql"},
      {"unsupported-after.zip", "dump.sql", "small.sql"},
  };
  for (const SuccessCase& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    if (c.existing_dir) std::filesystem::create_directory(dir.path() / c.existing_dir);
    const std::filesystem::path archive = FIXTURES / c.archive;
    Extraction x = extract_in(dir.path(), archive);
    ASSERT_TRUE(x.result.ok()) << x.result.error().message;
    EXPECT_EQ(x.err, "Extracting " + archive.string() + "...\n");
    EXPECT_EQ(*x.result, std::filesystem::canonical(dir.path()) / c.written);
    EXPECT_EQ(read_file(*x.result), payload(c.payload));
    const std::string top = std::filesystem::path(c.written).begin()->string();
    EXPECT_EQ(dir.list(), std::vector<std::string>{top});
  }
}

TEST(ExtractZip, OverwritesAnExistingFile) {
  TempDir dir;
  test::write_file(dir.path() / "dump.sql", std::string(100000, 'x'));
  Extraction x = extract_in(dir.path(), FIXTURES / "7z-deflate.zip");
  ASSERT_TRUE(x.result.ok()) << x.result.error().message;
  EXPECT_EQ(read_file(dir.path() / "dump.sql"), payload("small.sql"));
}

struct FailureCase {
  const char* archive;
  const char* message;
};

TEST(ExtractZip, Failures) {
  const char* no_eocd = "invalid Zip archive: Could not find central directory end";
  const char* password = "unsupported Zip archive: Password required to decrypt file";
  const FailureCase cases[] = {
      {"missing.zip", "No such file or directory (os error 2)"},
      {"empty-file.zip", no_eocd},
      {"not-zip.zip", no_eocd},
      {"page.zip", no_eocd},
      {"truncated.zip", no_eocd},
      {"empty.zip", "No SQL file found in zip"},
      {"no-sql.zip", "No SQL file found in zip"},
      {"upper.zip", "No SQL file found in zip"},
      {"unsafe-only.zip", "No SQL file found in zip"},
      {"7z-zipcrypto.zip", password},
      {"7z-aes.zip", password},
      {"encrypted-before.zip", password},
      {"aes-before.zip", password},
      {"unsupported-before.zip", "unsupported Zip archive: Compression method not supported"},
      {"bad-local-header.zip", "invalid Zip archive: Invalid local file header"},
      {"subdir.zip", "No such file or directory (os error 2)"},
      // Failures while decoding leave no partial dump either.
      {"bad-crc-stored.zip", "Invalid checksum"},
      {"bad-crc-deflate.zip", "Invalid checksum"},
      {"size-too-small.zip", "invalid Zip archive: Entry is larger than its declared size"},
      {"size-too-large.zip", "invalid Zip archive: Entry is smaller than its declared size"},
      {"bad-deflate-data.zip", "invalid Zip archive: Invalid deflate data: invalid block type"},
      {"deflate-ends-early.zip", "invalid Zip archive: Deflate data ends early"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    // A dump from an earlier run stays as it was.
    test::write_file(dir.path() / "dump.sql", "earlier");
    const std::filesystem::path archive = FIXTURES / c.archive;
    Extraction x = extract_in(dir.path(), archive);
    ASSERT_FALSE(x.result.ok());
    EXPECT_EQ(x.result.error().message, c.message);
    EXPECT_TRUE(x.result.error().causes.empty());
    EXPECT_EQ(x.err, "Extracting " + archive.string() + "...\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"dump.sql"});
    EXPECT_EQ(test::read_file(dir.path() / "dump.sql"), "earlier");
  }
}

TEST(ExtractZip, CorruptDataOfLibarchiveMethodFails) {
  TempDir dir;
  Extraction x = extract_in(dir.path(), FIXTURES / "bad-bzip2-data.zip");
  ASSERT_FALSE(x.result.ok());
  EXPECT_EQ(x.result.error().message.rfind("invalid Zip archive: ", 0), 0u)
      << x.result.error().message;
  // The decoder's reason, not taken for an entry that ends short.
  EXPECT_EQ(x.result.error().message.find("declared size"), std::string::npos)
      << x.result.error().message;
}

// Every truncation and every single-byte change of archives that exercise
// the container (Zip64), the own decoder (Deflate64) and libarchive (XZ):
// the reader must fail cleanly or extract, never crash or overrun (run under
// the sanitizers in CI).
TEST(ExtractZip, SurvivesDamagedArchives) {
  // An in-memory file: thousands of variants, no disk traffic.
  const UniqueFd fd_owner(::memfd_create("damaged.zip", MFD_CLOEXEC));
  const int fd = fd_owner.get();
  const UniqueFd sink_owner(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const int sink = sink_owner.get();
  ASSERT_GE(fd, 0);
  ASSERT_GE(sink, 0);
  auto attempt = [&](const std::string& bytes) {
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    Result<std::vector<ZipEntry>> entries = read_zip_directory(fd);
    if (entries) {
      for (const ZipEntry& entry : *entries) {
        Result<ZipDataRange> range = locate_entry_data(fd, entry);
        if (range && is_supported_method(entry.method)) {
          (void)decode_entry(fd, entry, *range, sink);
        }
      }
    }
  };
  for (const char* fixture : {"zip-zip64.zip", "7z-deflate64.zip", "7z-xz.zip"}) {
    SCOPED_TRACE(fixture);
    const std::string original = read_file(FIXTURES / fixture);
    for (size_t length = 0; length < original.size(); ++length) {
      attempt(original.substr(0, length));
    }
    for (size_t at = 0; at < original.size(); ++at) {
      std::string bytes = original;
      bytes[at] = static_cast<char>(~bytes[at]);
      attempt(bytes);
    }
  }
}

// Entries over 4 GiB reach libarchive with Zip64 sizes in the made-up local
// header; a small entry declared that large shows the header is accepted:
// the data decodes whole and only the size check objects.
TEST(ExtractZip, WideSizesThroughLibarchive) {
  const UniqueFd fd_owner(::open((FIXTURES / "7z-bzip2.zip").c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = fd_owner.get();
  ASSERT_GE(fd, 0);
  Result<std::vector<ZipEntry>> entries = read_zip_directory(fd);
  ASSERT_TRUE(entries.ok());
  ZipEntry entry = entries->at(0);
  entry.uncompressed_size = uint64_t{1} << 32;
  Result<ZipDataRange> range = locate_entry_data(fd, entry);
  ASSERT_TRUE(range.ok());
  TempDir dir;
  const UniqueFd out_owner(
      ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const int out = out_owner.get();
  const Status s = decode_entry(fd, entry, *range, out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "invalid Zip archive: Entry is smaller than its declared size");
  EXPECT_EQ(read_file(dir.path() / "out"), payload("small.sql"));
}

TEST(ExtractZip, AnEntryDeclaredEmptyIsHeldToTheCrcOfNothing) {
  // The empty LZMA entry with a CRC-32 other than that of no bytes.
  TempDir dir;
  test::write_file(dir.path() / "forged.zip",
                   test::with_crc(read_file(FIXTURES / "py-lzma-empty.zip"), 0x04030201));
  Extraction x = extract_in(dir.path(), dir.path() / "forged.zip");
  ASSERT_FALSE(x.result.ok());
  EXPECT_EQ(x.result.error().message, "Invalid checksum");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"forged.zip"});
}

TEST(ExtractZip, RealWorldDatabase) {
  const std::filesystem::path world = test::shared_world_zip();
  if (world.empty()) GTEST_SKIP() << "the shared world database is absent";
  TempDir dir;
  Extraction x = extract_in(dir.path(), world);
  ASSERT_TRUE(x.result.ok()) << x.result.error().message;
  EXPECT_EQ(x.result->filename(), "ACE-World-Database.sql");
  EXPECT_EQ(std::filesystem::file_size(*x.result), 110891829u);
  EXPECT_EQ(test::sha256_of(*x.result),
            "b4cc4b845d1b8ea87df5449c1f7d4dd7f879bba028bcb96d093ccff5a0adcc92");
}

// --- Large entries: decoded on one thread, written and scanned on another --

// A dump of several megabytes: the sample's lines again and again, so that
// rows lie everywhere, across the pieces handed between the threads too.
const std::string& large_dump() {
  static const std::string dump = [] {
    const std::string sample = read_file(std::filesystem::path(TOLLMARK_TEST_DATA) / "sample.sql");
    std::string d;
    while (d.size() < 6'000'000) d += sample;
    return d;
  }();
  return dump;
}

// The large dump under "world.sql", compressed with bzip2 by Python's
// zipfile: an entry libarchive decodes.
const std::string& large_bzip2_zip() {
  static const std::string zip = [] {
    TempDir dir;
    test::write_file(dir.path() / "world.sql", large_dump());
    const test::ProcessResult r = test::run_process(
        "/usr/bin/env", {"python3", "-c",
                         "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_BZIP2) as z:\n"
                         "    z.write(sys.argv[2], 'world.sql')\n",
                         (dir.path() / "world.zip").string(), (dir.path() / "world.sql").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.path() / "world.zip");
  }();
  return zip;
}

// The ids a scan found, or its error.
std::string outcome(const Result<Creatures>& r) {
  if (!r) return r.error().message;
  std::string ids;
  for (const auto& [id, creature] : sorted_by_id(*r)) ids += std::to_string(id) + " ";
  return ids;
}

// Runs the calling thread on its first allowed processor alone while it
// lives: one processor, where the extraction keeps to one thread.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&previous_);
    if (::sched_getaffinity(0, sizeof(previous_), &previous_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &previous_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    set_ = ::sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OneProcessor() {
    if (set_) ::sched_setaffinity(0, sizeof(previous_), &previous_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t previous_;
  bool set_ = false;
};

TEST(ExtractZip, LargeEntriesAreWrittenAndScannedWhileDecoded) {
  // Valid UTF-8 nowhere but in the first line: the scan stops at once while
  // the dump is still written whole.
  const std::string stopping = "-- \xFF\n" + large_dump();
  // More than the scan's buffer holds (10 MiB), with a line longer than it
  // in the middle: the buffer moves its unfinished line and grows while
  // earlier pieces are still being written.
  const std::string wrapping =
      large_dump() + "-- " + std::string(12'000'000, 'x') + "\n" + large_dump() + large_dump();
  const struct {
    const char* label;
    std::string archive;
    const std::string& dump;
  } cases[] = {
      {"deflate", test::deflate_zip("world.sql", large_dump()), large_dump()},
      {"stored", test::stored_zip("world.sql", large_dump()), large_dump()},
      {"bzip2 (libarchive)", large_bzip2_zip(), large_dump()},
      {"deflate, the scan stopping early", test::deflate_zip("world.sql", stopping), stopping},
      {"deflate, more than the scan's buffer", test::deflate_zip("world.sql", wrapping), wrapping},
  };
  // With a second processor the writes and the scan run on a thread of
  // their own; with one, on the extraction's.
  for (const bool one_processor : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (one_processor ? ", one processor" : ""));
      std::optional<OneProcessor> one;
      if (one_processor) one.emplace();
      TempDir dir;
      test::write_file(dir.path() / "world.zip", c.archive);
      test::write_file(dir.path() / "expected.sql", c.dump);
      testing::internal::CaptureStderr();
      const std::string expected = outcome(parse_sql(dir.path() / "expected.sql"));
      EXPECT_NE(expected, "");
      InsideDir inside(dir.path());
      FedScan scan({});
      ScanWhileExtracting reader(scan);
      Result<WrittenFile> written = extract_zip(dir.path() / "world.zip", -1, {}, true, &reader);
      ASSERT_TRUE(written.ok()) << written.error().message;
      const std::string scanned = outcome(finish_fed_scan(written->path, scan));
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(read_file(written->path) == c.dump);
      EXPECT_EQ(scanned, expected);
    }
  }
}

TEST(ExtractZip, LargeEntryFailures) {
  const std::string& dump = large_dump();
  const struct {
    const char* label;
    std::string archive;
    const char* message;
  } cases[] = {
      {"declared smaller", test::deflate_zip("world.sql", dump, dump.size() - 1000),
       "invalid Zip archive: Entry is larger than its declared size"},
      {"declared larger", test::deflate_zip("world.sql", dump, dump.size() + 1000),
       "invalid Zip archive: Entry is smaller than its declared size"},
      {"deflate, another CRC", test::with_crc(test::deflate_zip("world.sql", dump), 0x01020304),
       "Invalid checksum"},
      {"stored, another CRC", test::with_crc(test::stored_zip("world.sql", dump), 0x01020304),
       "Invalid checksum"},
      {"bzip2 (libarchive), another CRC", test::with_crc(large_bzip2_zip(), 0x01020304),
       "Invalid checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    test::write_file(dir.path() / "world.zip", c.archive);
    test::write_file(dir.path() / "world.sql", "earlier");
    Extraction x = extract_in(dir.path(), dir.path() / "world.zip");
    ASSERT_FALSE(x.result.ok());
    EXPECT_EQ(x.result.error().message, c.message);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"world.sql", "world.zip"}));
    EXPECT_EQ(read_file(dir.path() / "world.sql"), "earlier");
  }
}

TEST(ZipNames, Cp437) {
  EXPECT_EQ(cp437_to_utf8("plain.sql"), "plain.sql");
  EXPECT_EQ(cp437_to_utf8("\x80\x9E\xE1\xFF"), "\xC3\x87\xE2\x82\xA7\xC3\x9F\xC2\xA0");
}

}  // namespace
}  // namespace tollmark
