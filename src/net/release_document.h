// Reading a release document as it streams in, keeping only what the run
// uses: whatever the document holds, memory stays bounded by its length
// limit and not by what a parsed tree of it would take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/document_view.h"
#include "util/error.h"

namespace tollmark {

// Containers nested deeper than this end the parse: a real document nests
// four deep.
inline constexpr size_t MAX_RELEASE_NESTING = 64;
// The most of a text from the document (the API's message, the parser's
// complaint, the release's name) that is kept to be shown; a longer one ends
// with "...".
inline constexpr size_t MAX_SHOWN_TEXT = 4 << 10;

// What the run uses of a release document.
struct ReleaseDocument {
  // The first element of "assets" is there (of any type).
  bool has_asset = false;
  // Its string members, when they are strings the parser read whole.
  std::optional<std::string> browser_download_url;
  std::optional<std::string> name;
  std::optional<std::string> digest;
  // Its "size" when it is a whole number.
  std::optional<uint64_t> size;
  // The top-level "message", at most MAX_SHOWN_TEXT bytes of it.
  std::optional<std::string> message;
  // The release's own members, for the record of where the data came from;
  // strings at most MAX_SHOWN_TEXT bytes.
  std::optional<std::string> tag_name;
  std::optional<std::string> release_name;
  std::optional<uint64_t> id;
  std::optional<std::string> published_at;
};

// Parses `body`, releasing its pieces as it goes. Fails with "error decoding
// response body" and the parser's complaint when it is not JSON, or with
// "the release document is nested deeper than the limit of 64 levels".
// Members given twice count as given last.
Result<ReleaseDocument> parse_release_document(DocumentBody body);

// The same for a whole document in memory.
Result<ReleaseDocument> parse_release_document(std::string_view document);

// `text` cut to at most `limit` bytes at a character's start, followed by
// "..." when it was cut.
std::string shortened(std::string_view text, size_t limit = MAX_SHOWN_TEXT);

}  // namespace tollmark
