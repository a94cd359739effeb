// Reading a release document as it streams in, keeping only what the run
// uses: whatever the document holds, memory stays bounded by its length
// limit and not by what a parsed tree of it would take.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tollmark {

// The longest release document read. A real one is a few KB to tens of KB
// (about 2 KB per asset); past this, the lookup fails rather than hold more.
inline constexpr uint64_t MAX_RELEASE_DOCUMENT = 16 << 20;
// Containers nested deeper than this end the parse: a real document nests
// four deep.
inline constexpr size_t MAX_RELEASE_NESTING = 64;
// Strings longer than this reach the parser shortened, and a kept one that
// was shortened is not used as an address, a name or a digest.
inline constexpr size_t MAX_RELEASE_STRING = 64 << 10;
// The most of a text from the document (the API's message, the parser's
// complaint, the release's name) that is kept to be shown; a longer one ends
// with "...".
inline constexpr size_t MAX_SHOWN_TEXT = 4 << 10;

// The body of a release document as it arrives, held in pieces that the
// parse releases once it has read past them.
class DocumentBody {
 public:
  // Appends `bytes`; false when the body would pass MAX_RELEASE_DOCUMENT.
  bool append(std::string_view bytes);
  uint64_t size() const { return size_; }

 private:
  friend class DocumentView;
  static constexpr size_t PIECE = 1 << 20;
  std::vector<std::unique_ptr<char[]>> pieces_;
  uint64_t size_ = 0;
};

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
