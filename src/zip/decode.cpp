#include "zip/decode.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "zip/codec_libraries.h"
#include "zip/decoded_output.h"
#include "zip/deflate64.h"
#include "zip/file_region.h"

namespace tollmark {

namespace {

constexpr const char* DEFLATE_TRUNCATED = "invalid Zip archive: Deflate data ends early";
constexpr const char* INVALID_DEFLATE = "invalid Zip archive: Invalid deflate data: ";

Status copy_stored(FileRegion& input, CheckedOutput& out) {
  for (;;) {
    Result<std::span<const unsigned char>> chunk = region_peek(input);
    if (!chunk) return chunk.error();
    if (chunk->empty()) return {};
    if (Status s = output_write(out, chunk->data(), chunk->size()); !s) return s;
    region_consume(input, chunk->size());
  }
}

// Where inflated bytes go.
using InflateSink = std::function<Status(const unsigned char* data, size_t size)>;

// zlib directly: no intermediate layer between the file buffer and the
// inflater.
Status inflate_with_zlib(FileRegion& input, const InflateSink& sink) {
  Result<const ZlibApi*> loaded = load_zlib();
  if (!loaded) return loaded.error();
  const ZlibApi& zlib = **loaded;
  z_stream stream{};
  if (zlib.inflate_init2(&stream, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) !=
      Z_OK) {
    return Error("failed to initialize zlib");
  }
  struct End {
    const ZlibApi& zlib;
    z_stream& s;
    ~End() { zlib.inflate_end(&s); }
  } end{zlib, stream};

  std::vector<unsigned char> buffer(OUTPUT_BUFFER);
  for (;;) {
    if (stream.avail_in == 0) {
      Result<std::span<const unsigned char>> chunk = region_peek(input);
      if (!chunk) return chunk.error();
      // The chunk stays valid in the region's buffer until the next peek.
      stream.next_in = const_cast<Bytef*>(chunk->data());
      stream.avail_in = static_cast<uInt>(chunk->size());
      region_consume(input, chunk->size());
    }
    const bool input_ended = stream.avail_in == 0;
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int rc = zlib.inflate_some(&stream, Z_NO_FLUSH);
    const size_t produced = buffer.size() - stream.avail_out;
    if (produced > 0) {
      if (Status s = sink(buffer.data(), produced); !s) return s;
    }
    if (rc == Z_STREAM_END) return {};
    if (rc == Z_BUF_ERROR && input_ended) return Error(DEFLATE_TRUNCATED);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Error(std::string(INVALID_DEFLATE) +
                   (stream.msg != nullptr ? stream.msg : "unknown error"));
    }
  }
}

#if TOLLMARK_HAVE_ISAL
// ISA-L for the common method: about three times zlib's speed here. Its
// errors are bare codes, so after one the same data is inflated again with
// zlib (output discarded) for zlib's words; failures only pay for that.
Status inflate_deflate(int fd, ByteRange range, FileRegion& input, CheckedOutput& out) {
  // Holds a 64 KiB history and more: too large for the stack.
  const auto state = std::make_unique<inflate_state>();
  const IsalApi& isal = **load_isal();
  isal.inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;  // raw deflate; the output keeps the CRC

  for (;;) {
    if (state->avail_in == 0) {
      Result<std::span<const unsigned char>> chunk = region_peek(input);
      if (!chunk) return chunk.error();
      state->next_in = const_cast<uint8_t*>(chunk->data());
      state->avail_in = static_cast<uint32_t>(chunk->size());
      region_consume(input, chunk->size());
    }
    const bool input_ended = state->avail_in == 0;
    const std::span<unsigned char> room = output_room(out);
    state->next_out = room.data();
    state->avail_out = static_cast<uint32_t>(std::min<size_t>(room.size(), UINT32_MAX));
    const int rc = isal.inflate_some(state.get());
    // total_out is 32 bits wide: bytes are counted per call instead.
    const size_t produced = static_cast<size_t>(state->next_out - room.data());
    if (produced > 0) {
      if (Status s = output_take(out, room.data(), produced); !s) return s;
    }
    if (rc < 0) {
      FileRegion again = make_file_region(fd, range);
      const auto discard = [](const unsigned char*, size_t) -> Status { return {}; };
      Status words = inflate_with_zlib(again, discard);
      if (!words) return words.error();
      return Error(std::string(INVALID_DEFLATE) + "isa-l error " + std::to_string(rc));
    }
    if (state->block_state == ISAL_BLOCK_FINISH) return {};
    if (input_ended && produced == 0) return Error(DEFLATE_TRUNCATED);
  }
}
#else
Status inflate_deflate(int /*fd*/, ByteRange /*range*/, FileRegion& input, CheckedOutput& out) {
  return inflate_with_zlib(input, [&out](const unsigned char* data, size_t size) {
    return output_write(out, data, size);
  });
}
#endif

Status inflate_deflate64(FileRegion& input, CheckedOutput& out) {
  Inflate64 state;
  for (;;) {
    const std::span<unsigned char> room = output_room(out);
    Result<size_t> produced = inflate64_read(state, input, room);
    if (!produced) return produced.error();
    if (*produced == 0) return {};
    if (Status s = output_take(out, room.data(), *produced); !s) return s;
  }
}

// What libarchive reads: a local header made up for the entry, then exactly
// the entry's compressed bytes. The header takes sizes and CRC from the
// central directory and has no data descriptor, so the streaming reader
// knows where the data ends.
struct ArchiveFeed {
  const ArchiveApi* api = nullptr;
  std::string header;
  bool header_sent = false;
  FileRegion* input = nullptr;
  std::optional<Error> failure;  // a read error, reported instead of libarchive's text
  bool out_of_memory = false;
};

void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value));
  put32(out, static_cast<uint32_t>(value >> 32));
}

std::string make_local_header(const ZipEntry& entry) {
  // A fixed ASCII name spares libarchive any name conversion.
  const std::string name = "entry";
  const uint64_t uncompressed_size = entry.uncompressed_size;
  const bool wide = entry.compressed_size >= 0xFFFFFFFF || uncompressed_size >= 0xFFFFFFFF;
  std::string header;
  put32(header, 0x04034b50);
  put16(header, wide ? 45 : 20);
  put16(header, entry.flags & 0x0006);  // only the method's own option bits
  put16(header, entry.method);
  put16(header, 0);       // time
  put16(header, 0x0021);  // date: 1980-01-01
  put32(header, entry.crc32);
  put32(header, wide ? 0xFFFFFFFF : static_cast<uint32_t>(entry.compressed_size));
  put32(header, wide ? 0xFFFFFFFF : static_cast<uint32_t>(uncompressed_size));
  put16(header, static_cast<uint32_t>(name.size()));
  put16(header, wide ? 20 : 0);
  header += name;
  if (wide) {
    put16(header, 0x0001);
    put16(header, 16);
    put64(header, uncompressed_size);
    put64(header, entry.compressed_size);
  }
  return header;
}

la_ssize_t feed_read_chunk(struct archive* archive, ArchiveFeed* feed, const void** buffer) {
  if (!feed->header_sent) {
    feed->header_sent = true;
    *buffer = feed->header.data();
    return static_cast<la_ssize_t>(feed->header.size());
  }
  Result<std::span<const unsigned char>> chunk = region_peek(*feed->input);
  if (!chunk) {
    feed->failure = chunk.error();
    feed->api->set_error(archive, EIO, "%s", chunk.error().message.c_str());
    return -1;
  }
  // libarchive may use the bytes until its next call, and the region keeps
  // them until the next peek.
  *buffer = chunk->data();
  region_consume(*feed->input, chunk->size());
  return static_cast<la_ssize_t>(chunk->size());
}

// libarchive's read callback; no exception may cross libarchive, so a
// failed allocation ends the read as a read error does.
la_ssize_t feed_read(struct archive* archive, void* client, const void** buffer) {
  auto* feed = static_cast<ArchiveFeed*>(client);
  try {
    return feed_read_chunk(archive, feed, buffer);
  } catch (const std::bad_alloc&) {
    feed->out_of_memory = true;
    return -1;
  }
}

Error archive_failure(struct archive* archive, const ArchiveFeed& feed) {
  if (feed.out_of_memory) return os_error(ENOMEM);
  if (feed.failure) return *feed.failure;
  const char* text = feed.api->error_string(archive);
  return Error(std::string("invalid Zip archive: ") + (text != nullptr ? text : "read error"));
}

Status decode_with_libarchive(const ZipEntry& entry, FileRegion& input, CheckedOutput& out) {
  Result<const ArchiveApi*> loaded = load_archive();
  if (!loaded) return Error("failed to load libarchive", {loaded.error().message});
  const ArchiveApi& api = **loaded;
  struct archive* archive = api.read_new();
  if (archive == nullptr) return Error("failed to initialize libarchive");
  struct Free {
    const ArchiveApi& api;
    struct archive* a;
    ~Free() { api.read_free(a); }
  } free_archive{api, archive};

  ArchiveFeed feed;
  feed.api = &api;
  feed.header = make_local_header(entry);
  feed.input = &input;
  api.support_format_zip_streamable(archive);
  if (api.read_open(archive, &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK) {
    return archive_failure(archive, feed);
  }
  struct archive_entry* header = nullptr;
  if (api.read_next_header(archive, &header) < ARCHIVE_WARN) {
    return archive_failure(archive, feed);
  }
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = api.read_data_block(archive, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_FAILED) return archive_failure(archive, feed);
    if (size > 0 && block != nullptr) {
      if (Status s = output_write(out, block, size); !s) return s;
    }
    if (rc == ARCHIVE_FAILED) {
      // libarchive 3.7 and later check the entry's size and CRC themselves
      // and hand its last block over with their own complaint. The output's
      // checks decide, as for the other methods: libarchive's words only
      // for what they find no fault with.
      if (Status written = output_drain(out); !written) return written;
      const bool whole = out.written == out.expected_size && out.crc == entry.crc32;
      if (whole) return archive_failure(archive, feed);
      return {};
    }
    // libarchive only warns about a bad CRC at the end; the size and CRC
    // checks of the output decide instead.
    if (rc == ARCHIVE_WARN && size == 0) return {};
  }
}

}  // namespace

Result<uint32_t> crc32_update(uint32_t crc, std::string_view bytes) {
#if TOLLMARK_HAVE_ISAL
  if (Result<const IsalApi*> isal = load_isal(); !isal) return isal.error();
#else
  if (Result<const ZlibApi*> zlib = load_zlib(); !zlib) return zlib.error();
#endif
  return crc32_of(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool is_supported_method(uint16_t method) {
  switch (method) {
    case METHOD_STORED:
    case METHOD_DEFLATE:
    case METHOD_DEFLATE64:
    case METHOD_BZIP2:
    case METHOD_LZMA:
    case METHOD_ZSTD:
    case METHOD_XZ:
    case METHOD_PPMD:
      return true;
    default:
      return false;
  }
}

Status decode_entry(int archive_fd, const ZipEntry& entry, const ZipDataRange& range, int out_fd,
                    DecodedReader* reader, const ByteTap& archive_tap) {
  // The CRC-32's library, loaded before any byte is decoded.
#if TOLLMARK_HAVE_ISAL
  if (Result<const IsalApi*> isal = load_isal(); !isal) return isal.error();
#else
  if (Result<const ZlibApi*> zlib = load_zlib(); !zlib) return zlib.error();
#endif
  CheckedOutput out(out_fd, reader, entry.uncompressed_size);
  FileRegion input = make_file_region(archive_fd, range);
  if (archive_tap) input.tap = &archive_tap;
  Status decoded;
  switch (entry.method) {
    case METHOD_STORED:
      decoded = copy_stored(input, out);
      break;
    case METHOD_DEFLATE:
      decoded = inflate_deflate(archive_fd, range, input, out);
      break;
    case METHOD_DEFLATE64:
      decoded = inflate_deflate64(input, out);
      break;
    default:
      // An entry declared empty is not decoded: libarchive asks the decoder
      // for at most the declared size, and some decoders (LZMA) fail when
      // asked for nothing. The size and CRC checks below still hold it to
      // zero bytes.
      if (entry.uncompressed_size != 0) decoded = decode_with_libarchive(entry, input, out);
      break;
  }
  // On failure the unfinished file is discarded by the caller.
  return output_finish(out, std::move(decoded), entry.crc32);
}

}  // namespace tollmark
