#include "net/release_document.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "console/text.h"

namespace tollmark {

namespace {

// Numbers longer than this reach the parser as "0.0" or "1e999" (see
// DocumentView); a whole number the run uses has at most 20 digits.
constexpr size_t MAX_RELEASE_NUMBER = 64;
// Significant digits enough to round a number as a whole one rounds.
constexpr size_t ROUNDING_DIGITS = 800;

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool DocumentBody::append(std::string_view bytes) {
  if (bytes.size() > MAX_RELEASE_DOCUMENT - size_) return false;
  while (!bytes.empty()) {
    const size_t offset = size_ % PIECE;
    if (offset == 0) pieces_.push_back(std::make_unique_for_overwrite<char[]>(PIECE));
    const size_t n = std::min(bytes.size(), PIECE - offset);
    std::memcpy(pieces_.back().get() + offset, bytes.data(), n);
    size_ += n;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string shortened(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// The document as the parser reads it. The parser holds each token whole,
// twice (its text and its value), and everything between two strings once
// more: a string or a number of megabytes, or megabytes of brackets, would
// cost several times their length. So each string longer than
// MAX_RELEASE_STRING is shortened, at the start of a character, before it
// reaches the parser (which strings were is remembered), each number longer
// than MAX_RELEASE_NUMBER becomes "0.0" when finite and "1e999" when not
// (neither is a whole number, and only whole numbers are used), and each
// piece of the body is released once read past. What the parser decides
// stays what it would decide on the whole document: a token is looked at
// whole before it is shortened, and one that the parser would refuse reaches
// it from where it goes wrong, after which everything passes unchanged.
class DocumentView {
 public:
  explicit DocumentView(DocumentBody& body) : body_(body) { prepare(); }

  bool at_end() const { return pending_at_ == pending_.size() && raw_ >= body_.size_; }
  char current() const {
    return pending_at_ < pending_.size() ? pending_[pending_at_] : static_cast<char>(at(raw_));
  }
  void advance() {
    if (pending_at_ < pending_.size()) {
      if (++pending_at_ == pending_.size()) {
        pending_.clear();
        pending_at_ = 0;
      }
    } else {
      ++raw_;
      if (pass_ > 0) --pass_;
      release_behind();
    }
    prepare();
  }
  // Whether the `ordinal`th string of the document (from 0) was shortened.
  bool was_shortened(uint64_t ordinal) const {
    return std::binary_search(shortened_.begin(), shortened_.end(), ordinal);
  }

 private:
  unsigned char at(uint64_t offset) const {
    return static_cast<unsigned char>(
        body_.pieces_[offset / DocumentBody::PIECE][offset % DocumentBody::PIECE]);
  }
  bool has(uint64_t offset) const { return offset < body_.size_; }

  void release_behind() {
    const uint64_t done = std::min<uint64_t>(raw_ / DocumentBody::PIECE, body_.pieces_.size());
    for (; released_ < done; ++released_) body_.pieces_[released_].reset();
  }

  // At the start of a token, looks at it whole.
  void prepare() {
    if (pending_at_ < pending_.size() || pass_ > 0 || broken_ || !has(raw_)) return;
    const unsigned char c = at(raw_);
    if (c == '"') {
      look_at_string();
    } else if (c == '-' || is_digit(c)) {
      look_at_number();
    } else {
      pass_ = 1;
    }
  }

  // From here on the bytes pass unchanged: the parser stops at them.
  void go_wrong_at(uint64_t offset, std::string shown_before) {
    broken_ = true;
    pending_ = std::move(shown_before);
    pending_at_ = 0;
    raw_ = offset;
    release_behind();
  }

  void skip_to(uint64_t offset, std::string shown) {
    pending_ = std::move(shown);
    pending_at_ = 0;
    raw_ = offset;
    release_behind();
  }

  std::string bytes(uint64_t from, uint64_t to) const {
    std::string out;
    out.reserve(to - from);
    for (uint64_t i = from; i < to; ++i) out += static_cast<char>(at(i));
    return out;
  }

  // The length of the character or escape at `o` inside a string as the
  // parser reads it, or 0 where the parser would refuse it. A surrogate
  // pair's two escapes are one.
  size_t string_unit(uint64_t o) const {
    const unsigned char c = at(o);
    if (c < 0x20) return 0;
    if (c == '\\') {
      if (!has(o + 1)) return 0;
      const unsigned char e = at(o + 1);
      if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') return 2;
      if (e != 'u') return 0;
      const auto code = [this](uint64_t p) {
        int value = 0;
        for (uint64_t i = p; i < p + 4; ++i) {
          const int digit = has(i) ? hex_digit(at(i)) : -1;
          if (digit < 0) return -1;
          value = value * 16 + digit;
        }
        return value;
      };
      const int first = code(o + 2);
      if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return 0;
      if (first < 0xD800 || first > 0xDBFF) return 6;
      if (!has(o + 7) || at(o + 6) != '\\' || at(o + 7) != 'u') return 0;
      const int second = code(o + 8);
      return second >= 0xDC00 && second <= 0xDFFF ? 12 : 0;
    }
    if (c < 0x80) return 1;
    // UTF-8 as the parser checks it: no overlongs, surrogates or code
    // points past U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    for (size_t k = 1; k < length; ++k) {
      if (!has(o + k)) return 0;
      const unsigned char next = at(o + k);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
  }

  void look_at_string() {
    const uint64_t ordinal = strings_++;
    const uint64_t content = raw_ + 1;
    uint64_t cut = content;
    for (uint64_t o = content;;) {
      if (o - content <= MAX_RELEASE_STRING) cut = o;
      const size_t unit = has(o) && at(o) != '"' ? string_unit(o) : 0;
      if (has(o) && at(o) == '"') {
        if (o - content <= MAX_RELEASE_STRING) {
          pass_ = o + 1 - raw_;
        } else {
          shortened_.push_back(ordinal);
          skip_to(o + 1, "\"" + bytes(content, cut) + "\"");
        }
        return;
      }
      if (unit == 0) {
        if (o - content <= MAX_RELEASE_STRING) {
          broken_ = true;
        } else {
          go_wrong_at(o, "\"" + bytes(content, cut));
        }
        return;
      }
      o += unit;
    }
  }

  void look_at_number() {
    const uint64_t start = raw_;
    // The number's form so far, in a few characters, for one that goes
    // wrong: the parser then says the same of it.
    std::string form;
    // Its significant digits (the first ROUNDING_DIGITS) and the decimal
    // exponent of the first of them.
    std::string digits;
    int64_t exponent_of_first = 0;
    uint64_t leading_fraction_zeros = 0;
    uint64_t o = start;
    const auto wrong = [&](uint64_t at_offset) {
      if (at_offset - start <= MAX_RELEASE_NUMBER) {
        broken_ = true;
      } else {
        go_wrong_at(at_offset, form);
      }
    };
    const auto digit_here = [&] { return has(o) && is_digit(at(o)); };
    if (at(o) == '-') {
      form += '-';
      ++o;
    }
    if (!digit_here()) return wrong(o);
    if (at(o) == '0') {
      form += '0';
      ++o;
    } else {
      form += '1';
      uint64_t count = 0;
      for (; digit_here(); ++o, ++count) {
        if (digits.size() < ROUNDING_DIGITS) digits += static_cast<char>(at(o));
      }
      exponent_of_first = static_cast<int64_t>(count) - 1;
    }
    if (has(o) && at(o) == '.') {
      form += '.';
      ++o;
      if (!digit_here()) return wrong(o);
      form += '0';
      for (; digit_here(); ++o) {
        if (digits.empty() && at(o) == '0') {
          ++leading_fraction_zeros;
        } else if (digits.size() < ROUNDING_DIGITS) {
          if (digits.empty()) exponent_of_first = -static_cast<int64_t>(leading_fraction_zeros) - 1;
          digits += static_cast<char>(at(o));
        }
      }
    }
    int64_t exponent = 0;
    if (has(o) && (at(o) == 'e' || at(o) == 'E')) {
      form += 'e';
      ++o;
      bool negative = false;
      if (has(o) && (at(o) == '+' || at(o) == '-')) {
        negative = at(o) == '-';
        form += static_cast<char>(at(o));
        ++o;
      }
      if (!digit_here()) return wrong(o);
      // Far past any double's range, it stays there.
      for (; digit_here(); ++o)
        exponent = std::min<int64_t>(exponent * 10 + (at(o) - '0'), 1'000'000'000);
      if (negative) exponent = -exponent;
    }
    if (o - start <= MAX_RELEASE_NUMBER) {
      pass_ = o - start;
      return;
    }
    // Past a double's range the parser refuses the number; within, it is
    // a fraction or out of a whole number's range, never used.
    bool finite = digits.empty() || exponent_of_first + exponent < 308;
    if (!finite && exponent_of_first + exponent == 308) {
      const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e308";
      finite = std::isfinite(std::strtod(text.c_str(), nullptr));
    }
    skip_to(o, finite ? "0.0" : "1e999");
  }

  DocumentBody& body_;
  uint64_t raw_ = 0;
  // Raw bytes that pass unchanged before the next look.
  uint64_t pass_ = 0;
  // What the parser reads instead of the bytes skipped.
  std::string pending_;
  size_t pending_at_ = 0;
  bool broken_ = false;
  uint64_t strings_ = 0;
  std::vector<uint64_t> shortened_;
  size_t released_ = 0;
};

namespace {

// The document as the parser's input: an input iterator over the view.
class ViewIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ViewIterator() = default;
  explicit ViewIterator(DocumentView* view) : view_(view) {}
  char operator*() const { return view_->current(); }
  ViewIterator& operator++() {
    view_->advance();
    return *this;
  }
  ViewIterator operator++(int) {
    ViewIterator before = *this;
    view_->advance();
    return before;
  }
  bool operator==(const ViewIterator& other) const { return done() == other.done(); }

 private:
  bool done() const { return view_ == nullptr || view_->at_end(); }
  DocumentView* view_ = nullptr;
};

using nlohmann::json;

// Keeps what the run uses, following where the parser is: the top-level
// object (depth 1), its "assets" array (depth 2) and the array's first
// element (depth 3).
class Keeper {
 public:
  Keeper(const DocumentView& view, ReleaseDocument& kept) : view_(view), kept_(kept) {}

  bool null() { return value(Kind::OTHER); }
  bool boolean(bool) { return value(Kind::OTHER); }
  bool number_integer(json::number_integer_t) { return value(Kind::OTHER); }
  bool number_unsigned(json::number_unsigned_t number) {
    number_ = number;
    return value(Kind::WHOLE);
  }
  bool number_float(json::number_float_t, const std::string&) { return value(Kind::OTHER); }
  bool binary(json::binary_t&) { return value(Kind::OTHER); }
  bool string(std::string& text) {
    text_ = &text;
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
    if (shortened_ && !text.ends_with("...")) text += "...";
    return text;
  }
  std::optional<uint64_t> whole_number(Kind kind) const {
    return kind == Kind::WHOLE ? std::optional<uint64_t>(number_) : std::nullopt;
  }

  // A value at the current depth; containers before they open.
  bool value(Kind kind) {
    if (depth_ == 0) {
      top_is_object_ = kind == Kind::OBJECT;
    } else if (depth_ == 1 && top_is_object_) {
      // Members given twice count as given last, whatever the first was.
      switch (top_key_) {
        case Top::ASSETS:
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
        in_first_asset_ = kind == Kind::OBJECT;
      }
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
    if (depth_ == MAX_RELEASE_NESTING) {
      too_deep_ = true;
      return false;
    }
    value(kind);
    ++depth_;
    return true;
  }

  bool close() {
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
