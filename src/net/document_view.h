// A release document's body as it arrives, and the view of it that the
// parser reads: each piece released once read past, and tokens too long to
// matter shortened, so that parsing costs memory bounded by the length limit
// while the parser decides what it would decide on the whole document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark {

// The longest release document read. A real one is a few KB to tens of KB
// (about 2 KB per asset); past this, the lookup fails rather than hold more.
inline constexpr uint64_t MAX_RELEASE_DOCUMENT = 16 << 20;
// Strings longer than this reach the parser shortened, and a kept one that
// was shortened is not used as an address, a name or a digest.
inline constexpr size_t MAX_RELEASE_STRING = 64 << 10;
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

  void release_behind();

  // At the start of a token, looks at it whole.
  void prepare();

  // From here on the bytes pass unchanged: the parser stops at them.
  void go_wrong_at(uint64_t offset, std::string shown_before);

  void skip_to(uint64_t offset, std::string shown);

  std::string bytes(uint64_t from, uint64_t to) const;

  // The length of the character or escape at `o` inside a string as the
  // parser reads it, or 0 where the parser would refuse it. A surrogate
  // pair's two escapes are one.
  size_t string_unit(uint64_t o) const;

  void look_at_string();

  void look_at_number();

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

}  // namespace tollmark
