/*
 * Answers requests for libraries and their functions from a fixed table, because the code is
 * already linked in. Loading ignores the name it is given, and a lookup compares the symbol's name
 * with each entry in turn. A failed lookup leaves its name in last_missing_symbol, from which
 * load_error builds its text. A function newly requested through load_api must therefore be added
 * to the table, spelled exactly as it is asked for.
 */
#include "platform/windows_internal.h"
// After windows.h, which they need.
#include <archive.h>
#include <curl/curl.h>
#include <zlib.h>

#include <cstring>
#include <utility>

#include "platform/library.h"

namespace tollmark {

namespace {

// The libraries are linked into the program: the functions the program
// looks up, by name.
const std::pair<const char*, void*> LINKED_FUNCTIONS[] = {
    {"curl_easy_init", reinterpret_cast<void*>(&curl_easy_init)},
    {"curl_easy_setopt", reinterpret_cast<void*>(&curl_easy_setopt)},
    {"curl_easy_perform", reinterpret_cast<void*>(&curl_easy_perform)},
    {"curl_easy_cleanup", reinterpret_cast<void*>(&curl_easy_cleanup)},
    {"curl_easy_strerror", reinterpret_cast<void*>(&curl_easy_strerror)},
    {"curl_slist_append", reinterpret_cast<void*>(&curl_slist_append)},
    {"curl_slist_free_all", reinterpret_cast<void*>(&curl_slist_free_all)},
    {"archive_read_new", reinterpret_cast<void*>(&archive_read_new)},
    {"archive_read_free", reinterpret_cast<void*>(&archive_read_free)},
    {"archive_read_support_format_zip_streamable",
     reinterpret_cast<void*>(&archive_read_support_format_zip_streamable)},
    {"archive_read_open", reinterpret_cast<void*>(&archive_read_open)},
    {"archive_read_next_header", reinterpret_cast<void*>(&archive_read_next_header)},
    {"archive_read_data_block", reinterpret_cast<void*>(&archive_read_data_block)},
    {"archive_error_string", reinterpret_cast<void*>(&archive_error_string)},
    {"archive_set_error", reinterpret_cast<void*>(&archive_set_error)},
    {"inflateInit2_", reinterpret_cast<void*>(&inflateInit2_)},
    {"inflate", reinterpret_cast<void*>(&inflate)},
    {"inflateEnd", reinterpret_cast<void*>(&inflateEnd)},
    {"crc32", reinterpret_cast<void*>(&crc32)},
};

// Holds the caller's pointer, not a copy, so the name must stay valid until load_error has run, as
// a string literal does.
const char* last_missing_symbol = nullptr;

}  // namespace

Result<void*> load_library(const char*) {
  // The program's own module handle serves as a non-null library value; load_symbol ignores it.
  return static_cast<void*>(::GetModuleHandleW(nullptr));
}

void* load_symbol(void*, const char* name) {
  for (const auto& [linked, function] : LINKED_FUNCTIONS) {
    if (std::strcmp(linked, name) == 0) return function;
  }
  // A later successful lookup does not clear this, so load_error describes the last failure,
  // however old.
  last_missing_symbol = name;
  return nullptr;
}

std::string load_error() {
  return last_missing_symbol == nullptr ? std::string()
                                        : std::string("undefined symbol: ") + last_missing_symbol;
}

}  // namespace tollmark
