/*
 * Turns the text of a release document into a ReleaseDocument through nlohmann's SAX parser, so
 * that no tree is built. The parser pulls characters through ViewIterator and reports values, keys
 * and brackets to Keeper, which tracks its depth and writes the wanted members straight into the
 * caller's ReleaseDocument. Keeper also counts strings in the order they are reported, which is
 * how it asks the view whether one was shortened. The string_view overload fills a DocumentBody
 * under the size limit and hands it to the other one.
 */
#include "net/release_document.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "console/text.h"

namespace tollmark {

std::string shortened(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The text is longer than `limit` here, so text[cut] exists and is the first byte left out.
  // While it is a UTF-8 continuation byte the cut moves back: with limit 4, "abc" and a two-byte
  // character cut at 3 and give "abc...". The dots come on top of the limit.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

namespace {

using nlohmann::json;

// Keeps what the run uses, following where the parser is: the top-level
// object (depth 1), its "assets" array (depth 2) and the array's first
// element (depth 3).
class Keeper {
 public:
  Keeper(const DocumentView& view, ReleaseDocument& kept) : view_(view), kept_(kept) {}

  bool null() { return value(Kind::OTHER); }
  bool boolean(bool) { return value(Kind::OTHER); }
  // The parser makes this call for negative whole numbers, so a "size" of -1 counts as no size.
  bool number_integer(json::number_integer_t) { return value(Kind::OTHER); }
  bool number_unsigned(json::number_unsigned_t number) {
    number_ = number;
    return value(Kind::WHOLE);
  }
  bool number_float(json::number_float_t, const std::string&) { return value(Kind::OTHER); }
  bool binary(json::binary_t&) { return value(Kind::OTHER); }
  bool string(std::string& text) {
    text_ = &text;
    // Keys and string values share one count, so each must advance it exactly once, in document
    // order, even when its text is not wanted; a missed one would shift the answer for all later
    // strings.
    shortened_ = view_.was_shortened(strings_++);
    return value(Kind::STRING);
  }
  bool start_object(size_t) { return open(Kind::OBJECT); }
  bool start_array(size_t) { return open(Kind::ARRAY); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& text) {
    const bool whole = !view_.was_shortened(strings_++);
    if (depth_ == 1 && top_is_object_) {
      // A shortened key is not the member's real name, so it is not compared; NONE makes value()
      // skip the member.
      top_key_ = whole ? top_member(text) : Top::NONE;
    } else if (depth_ == 3 && in_first_asset_) {
      asset_key_ = whole ? asset_member(text) : Asset::NONE;
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    complaint_ = shortened(e.what());
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& complaint() const { return complaint_; }

 private:
  enum class Kind { OTHER, WHOLE, STRING, OBJECT, ARRAY };
  enum class Top { NONE, ASSETS, MESSAGE, TAG_NAME, NAME, ID, PUBLISHED_AT };
  enum class Asset { NONE, URL, NAME, DIGEST, SIZE };

  static Top top_member(std::string_view key) {
    if (key == "assets") return Top::ASSETS;
    if (key == "message") return Top::MESSAGE;
    if (key == "tag_name") return Top::TAG_NAME;
    if (key == "name") return Top::NAME;
    if (key == "id") return Top::ID;
    if (key == "published_at") return Top::PUBLISHED_AT;
    return Top::NONE;
  }
  static Asset asset_member(std::string_view key) {
    if (key == "browser_download_url") return Asset::URL;
    if (key == "name") return Asset::NAME;
    if (key == "digest") return Asset::DIGEST;
    if (key == "size") return Asset::SIZE;
    return Asset::NONE;
  }

  // A string used as it is: only when the parser read it whole.
  std::optional<std::string> whole_string(Kind kind) const {
    if (kind != Kind::STRING || shortened_) return std::nullopt;
    return *text_;
  }
  // A string to be shown: its start, and "..." when there was more.
  std::optional<std::string> shown_string(Kind kind) const {
    if (kind != Kind::STRING) return std::nullopt;
    std::string text = shortened(*text_);
    // shortened() may have added the dots already.
    if (shortened_ && !text.ends_with("...")) text += "...";
    return text;
  }
  std::optional<uint64_t> whole_number(Kind kind) const {
    return kind == Kind::WHOLE ? std::optional<uint64_t>(number_) : std::nullopt;
  }

  // A value at the current depth; containers before they open.
  bool value(Kind kind) {
    // In {"assets":[{"size":5}]} the outer object arrives at depth 0, the array at 1, the element
    // at 2 and the 5 at 3, with asset_key_ at SIZE.
    if (depth_ == 0) {
      top_is_object_ = kind == Kind::OBJECT;
    } else if (depth_ == 1 && top_is_object_) {
      // Members given twice count as given last, whatever the first was.
      switch (top_key_) {
        case Top::ASSETS:
          // Without these resets, a second "assets" that is empty or no array would leave the
          // first one's file in place.
          kept_.has_asset = false;
          kept_.browser_download_url.reset();
          kept_.name.reset();
          kept_.digest.reset();
          kept_.size.reset();
          in_assets_ = kind == Kind::ARRAY;
          element_ = 0;
          break;
        case Top::MESSAGE:
          kept_.message = shown_string(kind);
          break;
        case Top::TAG_NAME:
          kept_.tag_name = shown_string(kind);
          break;
        case Top::NAME:
          kept_.release_name = shown_string(kind);
          break;
        case Top::ID:
          kept_.id = whole_number(kind);
          break;
        case Top::PUBLISHED_AT:
          kept_.published_at = shown_string(kind);
          break;
        case Top::NONE:
          break;
      }
    } else if (depth_ == 2 && in_assets_) {
      if (element_ == 0) {
        kept_.has_asset = true;
        // A first element that is no object still sets has_asset but leaves the members empty; a
        // later element does not take its place.
        in_first_asset_ = kind == Kind::OBJECT;
      }
      // A container is counted in close() instead, so each element advances the count once.
      if (kind != Kind::OBJECT && kind != Kind::ARRAY) ++element_;
    } else if (depth_ == 3 && in_first_asset_) {
      switch (asset_key_) {
        case Asset::URL:
          kept_.browser_download_url = whole_string(kind);
          break;
        case Asset::NAME:
          kept_.name = whole_string(kind);
          break;
        case Asset::DIGEST:
          kept_.digest = whole_string(kind);
          break;
        case Asset::SIZE:
          kept_.size = whole_number(kind);
          break;
        case Asset::NONE:
          break;
      }
    }
    return true;
  }

  bool open(Kind kind) {
    // Level 64 may still open; the 65th stops the parse. Returning false brings no parse_error
    // call, so the flag tells the two failures apart.
    if (depth_ == MAX_RELEASE_NESTING) {
      too_deep_ = true;
      return false;
    }
    // Must come before the depth changes, so that the container is judged as a value of its
    // parent.
    value(kind);
    ++depth_;
    return true;
  }

  bool close() {
    // From here depth_ is that of the closed container's parent: 1 means a top-level member ended,
    // 2 within "assets" that one of its elements did.
    --depth_;
    if (depth_ == 1) in_assets_ = false;
    if (depth_ == 2 && in_assets_) {
      in_first_asset_ = false;
      ++element_;
    }
    return true;
  }

  const DocumentView& view_;
  ReleaseDocument& kept_;
  size_t depth_ = 0;
  bool top_is_object_ = false;
  Top top_key_ = Top::NONE;
  bool in_assets_ = false;
  uint64_t element_ = 0;
  bool in_first_asset_ = false;
  Asset asset_key_ = Asset::NONE;
  uint64_t strings_ = 0;
  // The scalar being handed over.
  const std::string* text_ = nullptr;
  bool shortened_ = false;
  uint64_t number_ = 0;
  bool too_deep_ = false;
  std::string complaint_;
};

}  // namespace

Result<ReleaseDocument> parse_release_document(DocumentBody body) {
  DocumentView view(body);
  ReleaseDocument kept;
  Keeper keeper(view, kept);
  if (!json::sax_parse(ViewIterator(&view), ViewIterator(), &keeper)) {
    if (keeper.too_deep()) {
      return Error("the release document is nested deeper than the limit of " +
                   std::to_string(MAX_RELEASE_NESTING) + " levels");
    }
    // The parser quotes the body.
    return Error("error decoding response body", {escape_control(keeper.complaint())});
  }
  return kept;
}

Result<ReleaseDocument> parse_release_document(std::string_view document) {
  DocumentBody body;
  if (!body.append(document)) {
    return Error("the release document is larger than the limit of " +
                 std::to_string(MAX_RELEASE_DOCUMENT) + " bytes (16 MiB)");
  }
  return parse_release_document(std::move(body));
}

}  // namespace tollmark
