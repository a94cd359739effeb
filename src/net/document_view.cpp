#include "net/document_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

void DocumentView::release_behind() {
  const uint64_t done = std::min<uint64_t>(raw_ / DocumentBody::PIECE, body_.pieces_.size());
  for (; released_ < done; ++released_) body_.pieces_[released_].reset();
}

// At the start of a token, looks at it whole.
void DocumentView::prepare() {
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
void DocumentView::go_wrong_at(uint64_t offset, std::string shown_before) {
  broken_ = true;
  pending_ = std::move(shown_before);
  pending_at_ = 0;
  raw_ = offset;
  release_behind();
}

void DocumentView::skip_to(uint64_t offset, std::string shown) {
  pending_ = std::move(shown);
  pending_at_ = 0;
  raw_ = offset;
  release_behind();
}

std::string DocumentView::bytes(uint64_t from, uint64_t to) const {
  std::string out;
  out.reserve(to - from);
  for (uint64_t i = from; i < to; ++i) out += static_cast<char>(at(i));
  return out;
}

// The length of the character or escape at `o` inside a string as the
// parser reads it, or 0 where the parser would refuse it. A surrogate
// pair's two escapes are one.
size_t DocumentView::string_unit(uint64_t o) const {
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

void DocumentView::look_at_string() {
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

void DocumentView::look_at_number() {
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

}  // namespace tollmark
