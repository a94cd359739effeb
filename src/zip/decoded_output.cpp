#include "zip/decoded_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "platform/fd.h"
#include "platform/os_error.h"
#include "platform/thread.h"
#include "zip/codec_libraries.h"

namespace tollmark {

namespace {

constexpr const char* TOO_LONG = "invalid Zip archive: Entry is larger than its declared size";
constexpr const char* TOO_SHORT = "invalid Zip archive: Entry is smaller than its declared size";
constexpr const char* BAD_CHECKSUM = "Invalid checksum";

}  // namespace

uint32_t crc32_of(uint32_t crc, const unsigned char* data, size_t size) {
#if TOLLMARK_HAVE_ISAL
  return (*load_isal())->crc(crc, data, size);
#else
  // zlib's crc32 takes a uInt length.
  const ZlibApi& zlib = **load_zlib();
  for (size_t done = 0; done < size;) {
    const auto part = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
    crc = static_cast<uint32_t>(zlib.crc(crc, data + done, part));
    done += part;
  }
  return crc;
#endif
}

namespace {

// --- Writing beside the decoder ----------------------------------------------
//
// Decoding is most of an extraction's work. For a large entry, the CRC-32,
// the writes to the file and the reader's scan run on a second thread while
// the next bytes are decoded, so that where two processors run they cost
// the extraction almost nothing. The bytes stay where they were decoded: in
// the room the reader lends, which the decoder fills a piece at a time and
// asks anew only once the thread is done with every piece (the reader may
// move its memory then); once the reader takes no more, in the decoder's own
// memory used as a ring. Errors keep their order: a write that fails is
// reported before any fault the decoder finds in later bytes.

constexpr size_t PIECE = 512 * 1024;  // decoded at a time: small enough to stay in cache
constexpr size_t PIECES = 4;          // the most handed over at once
// Below this a second thread costs more than it saves.
constexpr uint64_t BESIDE_FROM = 4 * 1024 * 1024;

}  // namespace

// The second thread and the pieces it shares with the decoder.
struct WritingBeside {
  // Flags above the counts of pieces.
  static constexpr uint64_t ENDED = uint64_t{1} << 63;      // in `fed`: no more pieces come
  static constexpr uint64_t ABANDONED = uint64_t{1} << 62;  // in `fed`: nor are they wanted
  static constexpr uint64_t FAILED = uint64_t{1} << 63;     // in `done`: a write failed
  static constexpr uint64_t COUNT = (uint64_t{1} << 62) - 1;

  WritingBeside() = default;
  WritingBeside(const WritingBeside&) = delete;
  WritingBeside& operator=(const WritingBeside&) = delete;
  ~WritingBeside() {
    if (thread) finish(ABANDONED);
  }

  // Tells the thread that no more pieces come and waits for it.
  void finish(uint64_t flags) {
    fed.set(handed | ENDED | flags);
    if (thread->joinable()) thread->join();
  }

  // Waits until the thread is done with every piece handed over (or has
  // failed, after which it reads none).
  void wait_for_all() {
    uint64_t now = done.get();
    while ((now & FAILED) == 0 && (now & COUNT) != handed) now = done.await_change(now);
  }

  // Waits until another piece may be handed over.
  void wait_for_slot() {
    uint64_t now = done.get();
    while ((now & FAILED) == 0 && handed - (now & COUNT) >= PIECES) now = done.await_change(now);
  }

  // Piece n: `sizes[n % PIECES]` bytes at `pieces[n % PIECES]`, and whether
  // they lie in the reader's memory, to be handed to it.
  const unsigned char* pieces[PIECES] = {};
  size_t sizes[PIECES] = {};
  bool lent[PIECES] = {};
  uint64_t handed = 0;  // the decoder's own count of `fed`
  NewsWord fed;         // pieces handed over, set by the decoder's thread
  NewsWord done;        // pieces done with, set by the second thread
  // The second thread's alone until `done` says FAILED or it is joined.
  int fd = -1;
  DecodedReader* reader = nullptr;
  uint32_t crc = 0;  // of the pieces so far
  std::optional<Error> failure;
  bool out_of_memory = false;
  std::optional<std::thread> thread;
};

namespace {

// The second thread: each piece in order, its CRC-32 taken, written and
// handed to the reader, until the last; after a failed write, none.
void write_pieces(WritingBeside& w) {
  for (uint64_t n = 0;; ++n) {
    uint64_t fed = w.fed.get();
    while ((fed & WritingBeside::COUNT) == n && (fed & WritingBeside::ENDED) == 0) {
      fed = w.fed.await_change(fed);
    }
    if ((fed & WritingBeside::COUNT) == n) return;
    if (!w.failure && !w.out_of_memory && (fed & WritingBeside::ABANDONED) == 0) {
      const unsigned char* bytes = w.pieces[n % PIECES];
      const size_t size = w.sizes[n % PIECES];
      w.crc = crc32_of(w.crc, bytes, size);
      if (Status s = write_all(w.fd, {reinterpret_cast<const char*>(bytes), size}); !s) {
        w.failure = s.error();
      } else if (w.lent[n % PIECES]) {
        try {
          w.reader->take(size);
        } catch (const std::bad_alloc&) {
          w.out_of_memory = true;
        }
      }
    }
    const bool failed = w.failure || w.out_of_memory;
    w.done.set((n + 1) | (failed ? WritingBeside::FAILED : 0));
  }
}

}  // namespace

CheckedOutput::CheckedOutput(int out_fd, DecodedReader* out_reader, uint64_t size)
    : fd(out_fd), reader(out_reader), expected_size(size) {
  if (reader != nullptr) reader->expect(size);
  // A second thread where the entry is large enough, a second processor is
  // there to run it, and a thread starts.
  if (size < BESIDE_FROM || available_processors() < 2) return;
  auto w = std::make_unique<WritingBeside>();
  w->fd = fd;
  w->reader = reader;
  WritingBeside& shared = *w;
  w->thread = start_quiet_thread([&shared] { write_pieces(shared); });
  if (w->thread) beside = std::move(w);
}

CheckedOutput::~CheckedOutput() = default;

Status output_drain(CheckedOutput& out) {
  if (!out.beside) return {};
  WritingBeside& w = *out.beside;
  if (w.thread) {
    w.finish(0);
    w.thread.reset();
    out.crc = w.crc;
  }
  if (w.out_of_memory) return os_error(ENOMEM);
  if (w.failure) return *w.failure;
  return {};
}

std::span<unsigned char> output_room(CheckedOutput& out) {
  WritingBeside* w = out.beside.get();
  if (w != nullptr) w->wait_for_slot();
  if (out.reader != nullptr && out.lent_used == out.lent.size()) {
    // The reader may move its memory now: nothing of it may be in flight.
    if (w != nullptr) w->wait_for_all();
    const std::span<char> room = out.reader->room();
    out.lent = {reinterpret_cast<unsigned char*>(room.data()), room.size()};
    out.lent_used = 0;
    if (room.empty()) out.reader = nullptr;
  }
  if (out.reader != nullptr) {
    return out.lent.subspan(out.lent_used, std::min(PIECE, out.lent.size() - out.lent_used));
  }
  if (out.own.empty()) out.own.resize(OUTPUT_BUFFER);
  if (w != nullptr) {
    // A ring of pieces; after a failure the thread reads none, so any may
    // be filled.
    constexpr size_t RING_PIECE = OUTPUT_BUFFER / PIECES;
    return {out.own.data() + w->handed % PIECES * RING_PIECE, RING_PIECE};
  }
  return out.own;
}

Status output_take(CheckedOutput& out, const unsigned char* data, size_t size) {
  if (size > out.expected_size - out.written) return Error(TOO_LONG);
  out.written += size;
  if (out.reader != nullptr) out.lent_used += size;
  if (out.beside) {
    WritingBeside& w = *out.beside;
    w.pieces[w.handed % PIECES] = data;
    w.sizes[w.handed % PIECES] = size;
    w.lent[w.handed % PIECES] = out.reader != nullptr;
    w.fed.set(++w.handed);
    // A failed write ends the decoding, as it would have here.
    if ((w.done.get() & WritingBeside::FAILED) != 0) return output_drain(out);
    return {};
  }
  out.crc = crc32_of(out.crc, data, size);
  if (Status s = write_all(out.fd, {reinterpret_cast<const char*>(data), size}); !s) return s;
  if (out.reader != nullptr) out.reader->take(size);
  return {};
}

Status output_write(CheckedOutput& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::span<unsigned char> room = output_room(out);
    if (!out.beside && out.reader == nullptr) return output_take(out, bytes, size);
    const size_t part = std::min(size, room.size());
    std::memcpy(room.data(), bytes, part);
    if (Status s = output_take(out, room.data(), part); !s) return s;
    bytes += part;
    size -= part;
  }
  return {};
}

Status output_finish(CheckedOutput& out, Status decoded, uint32_t expected_crc) {
  // A failed write came before whatever the decoder found after it.
  if (Status written = output_drain(out); !written) return written;
  if (!decoded) return decoded;
  if (out.written != out.expected_size) return Error(TOO_SHORT);
  if (out.crc != expected_crc) return Error(BAD_CHECKSUM);
  return {};
}

}  // namespace tollmark
