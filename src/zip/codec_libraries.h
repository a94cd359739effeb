// The codec libraries the zip reader loads the first time an entry needs
// them, as function tables (see platform/library.h): zlib and ISA-L for
// deflate and the CRC-32, libarchive for the rarer methods. A run that reads
// a dump maps none of them.
#pragma once

#include <archive.h>
#include <zlib.h>
#if TOLLMARK_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include "util/error.h"

namespace tollmark {

// The libarchive functions the rarer methods need.
struct ArchiveApi {
  decltype(archive_read_new)* read_new = nullptr;
  decltype(archive_read_free)* read_free = nullptr;
  decltype(archive_read_support_format_zip_streamable)* support_format_zip_streamable = nullptr;
  decltype(archive_read_open)* read_open = nullptr;
  decltype(archive_read_next_header)* read_next_header = nullptr;
  decltype(archive_read_data_block)* read_data_block = nullptr;
  decltype(archive_error_string)* error_string = nullptr;
  decltype(archive_set_error)* set_error = nullptr;
};

struct ZlibApi {
  decltype(inflateInit2_)* inflate_init2 = nullptr;
  decltype(::inflate)* inflate_some = nullptr;
  decltype(inflateEnd)* inflate_end = nullptr;
  decltype(::crc32)* crc = nullptr;
};

#if TOLLMARK_HAVE_ISAL
struct IsalApi {
  decltype(isal_inflate_init)* inflate_init = nullptr;
  decltype(isal_inflate)* inflate_some = nullptr;
  decltype(::crc32_gzip_refl)* crc = nullptr;
};
#endif

// Each library, loaded at the first call (it stays loaded), or why it could
// not be.
Result<const ArchiveApi*> load_archive();
Result<const ZlibApi*> load_zlib();
#if TOLLMARK_HAVE_ISAL
Result<const IsalApi*> load_isal();
#endif

}  // namespace tollmark
