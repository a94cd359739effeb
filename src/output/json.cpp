#include "output/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "files/destination.h"
#include "files/run_files.h"
#include "platform/buffered_writer.h"

namespace tollmark {

namespace {

// Emits the token stream in either layout into a text that `flush` hands to
// `Sink` (which takes string_views and returns a Status): a creature at a
// time, rather than a call for each token.
template <class Sink>
class JsonEmitter {
 public:
  JsonEmitter(Sink& sink, bool indented) : sink_(sink), indented_(indented) {}

  void begin_object() {
    has_member_.push_back(false);
    text_ += '{';
  }

  void key(std::string_view name) {
    if (indented_) {
      text_ += has_member_.back() ? ",\n" : "\n";
      text_.append(2 * has_member_.size(), ' ');
    } else if (has_member_.back()) {
      text_ += ',';
    }
    has_member_.back() = true;
    append_json_string(text_, name);
    text_ += indented_ ? ": " : ":";
  }

  void end_object() {
    const bool had_member = has_member_.back();
    has_member_.pop_back();
    if (indented_ && had_member) {
      text_ += '\n';
      text_.append(2 * has_member_.size(), ' ');
    }
    text_ += '}';
  }

  void raw(std::string_view text) { text_ += text; }

  void string(std::string_view text) { append_json_string(text_, text); }

  // Resists repeat a few hundred values over thousands of creatures: each
  // is formatted once.
  void number(double value) {
    auto [entry, added] = numbers_.try_emplace(std::bit_cast<uint64_t>(value));
    if (added) entry->second = json_number(value);
    text_ += entry->second;
  }

  Status flush() {
    Status s = sink_(std::string_view(text_));
    text_.clear();
    return s;
  }

 private:
  Sink& sink_;
  bool indented_;
  std::vector<bool> has_member_;  // one per open object
  std::string text_;              // what has not been handed on yet
  std::unordered_map<uint64_t, std::string> numbers_;
};

template <class Sink>
Status emit_document(const Creatures& creatures, bool indented, Sink& sink) {
  JsonEmitter<Sink> json(sink, indented);
  json.begin_object();
  char digits[16];
  const auto decimal = [&digits](uint32_t value) {
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    return std::string_view(digits, static_cast<size_t>(end - digits));
  };
  for (const auto& [id, record] : sorted_by_id(creatures)) {
    const CreatureResists& c = *record;
    json.key(decimal(id));
    json.begin_object();
    json.key("name");
    json.string(c.name);
    json.key("creature_type");
    json.raw(decimal(c.creature_type));
    json.key("resists");
    json.begin_object();
    for (size_t k = 0; k < RESIST_KIND_COUNT; ++k) {
      if (!c.resists[k]) continue;
      json.key(RESIST_KIND_NAMES[k]);
      json.number(*c.resists[k]);
    }
    json.end_object();
    json.end_object();
    if (Status s = json.flush(); !s) return s;
  }
  json.end_object();
  return json.flush();
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  // Names seldom hold a byte JSON escapes: those are copied at once.
  const auto needs_escape = [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '"' || c == '\\';
  };
  out += '"';
  if (std::none_of(text.begin(), text.end(), needs_escape)) {
    out += text;
    out += '"';
    return;
  }
  size_t run = 0;  // start of the current run of bytes that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicode[7];
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      default:
        if (c >= 0x20) continue;
        std::snprintf(unicode, sizeof unicode, "\\u00%c%c", HEX[c >> 4], HEX[c & 15]);
        escape = unicode;
    }
    out.append(text.substr(run, i - run));
    out += escape;
    run = i + 1;
  }
  out.append(text.substr(run));
  out += '"';
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest round-trip digits as d.ddde±X; the layout below is our own.
  char buf[64];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  std::string out = std::signbit(value) ? "-" : "";
  if (exponent < -5 || exponent > 15) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += exponent > 0 ? "e+" : "e-";
    out += std::to_string(std::abs(exponent));
  } else if (exponent >= n - 1) {
    out += digits + std::string(static_cast<size_t>(exponent - n + 1), '0') + ".0";
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
           digits.substr(static_cast<size_t>(exponent + 1));
  } else {
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::string json_document(const Creatures& creatures, bool indented) {
  std::string out;
  auto sink = [&out](std::string_view text) -> Status {
    out.append(text);
    return {};
  };
  (void)emit_document(creatures, indented, sink);
  return out;
}

Status write_json(const Creatures& creatures, std::string_view output,
                  std::vector<TouchedFile>* touched, const ByteTap& tap) {
  Result<Destination> destination = open_destination(output, "Writing JSON to", JSON_ROLE, touched);
  if (!destination) return destination.error();
  BufferedWriter writer(destination->fd, WRITE_BUFFER, tap);
  auto sink = [&writer](std::string_view text) { return writer.write(text); };
  // Compact on standard output, indented in a file.
  if (Status s = emit_document(creatures, !destination->is_stdout(), sink); !s) return s;
  if (Status s = writer.flush(); !s) return s;
  return finish_destination(*destination, touched);
}

}  // namespace tollmark
