/*
 * Fills one table of function pointers per codec library for the zip reader. Each loader does so
 * on its first call and keeps the outcome, success or failure, in a local static. Later calls
 * repeat that outcome, so a failed load is not retried.
 */
#include "zip/codec_libraries.h"

#include <utility>

#include "platform/library.h"

namespace tollmark {

namespace {

// The builds the headers describe.
constexpr const char* ARCHIVE_LIBRARY = "libarchive.so.13";
constexpr const char* ZLIB_LIBRARY = "libz.so.1";
#if TOLLMARK_HAVE_ISAL
constexpr const char* ISAL_LIBRARY = "libisal.so.2";
#endif

}  // namespace

Result<const ArchiveApi*> load_archive() {
  // Threads arriving together wait here while one of them runs the initializer.
  static const Result<ArchiveApi> api =
      load_api<ArchiveApi>(ARCHIVE_LIBRARY, std::pair{&ArchiveApi::read_new, "archive_read_new"},
                           std::pair{&ArchiveApi::read_free, "archive_read_free"},
                           std::pair{&ArchiveApi::support_format_zip_streamable,
                                     "archive_read_support_format_zip_streamable"},
                           std::pair{&ArchiveApi::read_open, "archive_read_open"},
                           std::pair{&ArchiveApi::read_next_header, "archive_read_next_header"},
                           std::pair{&ArchiveApi::read_data_block, "archive_read_data_block"},
                           std::pair{&ArchiveApi::error_string, "archive_error_string"},
                           std::pair{&ArchiveApi::set_error, "archive_set_error"});
  // Passed on bare: decode_with_libarchive adds its own "failed to load" text.
  if (!api.ok()) return api.error();
  return &api.value();
}

Result<const ZlibApi*> load_zlib() {
  // inflateInit2 is only a macro in zlib.h; the function behind it has the trailing underscore.
  static const Result<ZlibApi> api = load_api<ZlibApi>(
      ZLIB_LIBRARY, std::pair{&ZlibApi::inflate_init2, "inflateInit2_"},
      std::pair{&ZlibApi::inflate_some, "inflate"}, std::pair{&ZlibApi::inflate_end, "inflateEnd"},
      std::pair{&ZlibApi::crc, "crc32"});
  if (!api.ok()) return Error("failed to load zlib", {api.error().message});
  return &api.value();
}

#if TOLLMARK_HAVE_ISAL
// crc32_of dereferences this result unchecked, so decode_entry and crc32_update call it first and
// stop on an error.
Result<const IsalApi*> load_isal() {
  static const Result<IsalApi> api =
      load_api<IsalApi>(ISAL_LIBRARY, std::pair{&IsalApi::inflate_init, "isal_inflate_init"},
                        std::pair{&IsalApi::inflate_some, "isal_inflate"},
                        std::pair{&IsalApi::crc, "crc32_gzip_refl"});
  if (!api.ok()) return Error("failed to load ISA-L", {api.error().message});
  return &api.value();
}
#endif

}  // namespace tollmark
