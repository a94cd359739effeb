/*
 * Lays out the creature table as JSON text directly, without a JSON library. emit_document walks
 * the creatures in sorted order, joins each one's values with JsonLayout's ready-made pieces and
 * hands the text to a sink: a string for json_document, a BufferedWriter for write_json. Both
 * therefore share one layout. The first failure a sink reports ends the walk.
 */
#include "output/json.h"

#include <algorithm>
#include <array>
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

// The document's fixed text in one layout: everything between the values,
// made once per document, so that a creature costs a few appends.
struct JsonLayout {
  // The pieces interlock: first_creature ends with the quote that opens the id, and before_name
  // starts with the one that closes it. Compact, before_name is `":{"name":`. The order of the
  // assignments matters too, as each next_ piece is its first_ piece with a comma in front.
  explicit JsonLayout(bool indented) {
    const std::string nl = indented ? "\n" : "";
    const std::string colon = indented ? ": " : ":";
    const auto indent = [indented](size_t level) {
      return std::string(indented ? 2 * level : 0, ' ');
    };
    first_creature = nl + indent(1) + '"';
    next_creature = ',' + first_creature;
    before_name = '"' + colon + '{' + nl + indent(2) + "\"name\"" + colon;
    before_type = ',' + nl + indent(2) + "\"creature_type\"" + colon;
    before_resists = ',' + nl + indent(2) + "\"resists\"" + colon + '{';
    for (size_t k = 0; k < RESIST_KIND_COUNT; ++k) {
      // Kind names go in unescaped, so they must hold no quote, backslash or control byte.
      first_resist[k] = nl + indent(3) + '"' + std::string(RESIST_KIND_NAMES[k]) + '"' + colon;
      next_resist[k] = ',' + first_resist[k];
    }
    // An object with members closes on a line of its own, an empty one
    // right after its "{".
    close_resists = nl + indent(2) + '}';
    close_creature = nl + indent(1) + '}';
    close_document = nl + '}';
  }

  std::string first_creature, next_creature;
  std::string before_name, before_type, before_resists;
  std::array<std::string, RESIST_KIND_COUNT> first_resist, next_resist;
  std::string close_resists, close_creature, close_document;
};

// Resists repeat a few hundred values over thousands of creatures: each is
// formatted once.
class NumberTexts {
 public:
  // Keyed by bit pattern, so 0.0 and -0.0 keep their separate texts and a NaN finds its entry
  // again, which comparing by value would prevent. The view returned stays good while the map
  // grows, because rehashing does not move its elements.
  std::string_view operator()(double value) {
    auto [entry, added] = texts_.try_emplace(std::bit_cast<uint64_t>(value));
    if (added) entry->second = json_number(value);
    return entry->second;
  }

 private:
  std::unordered_map<uint64_t, std::string> texts_;
};

// Writes the document in either layout through `sink` (which takes
// string_views and returns a Status), a creature at a time.
template <class Sink>
Status emit_document(const Creatures& creatures, bool indented, Sink& sink) {
  const JsonLayout layout(indented);
  NumberTexts numbers;
  std::string text = "{";
  char digits[16];
  // A uint32_t has at most 10 digits, so the 16 bytes suffice and the conversion cannot fail. The
  // next call overwrites the view returned, so append it before calling again.
  const auto decimal = [&digits](uint32_t value) {
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    return std::string_view(digits, static_cast<size_t>(end - digits));
  };
  bool first = true;
  for (const auto& [id, record] : sorted_by_id(creatures)) {
    const CreatureResists& c = *record;
    text += first ? layout.first_creature : layout.next_creature;
    first = false;
    text += decimal(id);
    text += layout.before_name;
    append_json_string(text, c.name);
    text += layout.before_type;
    text += decimal(c.creature_type);
    text += layout.before_resists;
    bool any_resist = false;
    for (size_t k = 0; k < RESIST_KIND_COUNT; ++k) {
      // A missing kind is left out, so the comma depends on whether a resist was written before,
      // not on k.
      if (!c.resists[k]) continue;
      text += any_resist ? layout.next_resist[k] : layout.first_resist[k];
      any_resist = true;
      text += numbers(*c.resists[k]);
    }
    text += any_resist ? std::string_view(layout.close_resists) : "}";
    text += layout.close_creature;
    if (Status s = sink(std::string_view(text)); !s) return s;
    text.clear();
  }
  // With no creatures, text still holds the opening brace and the document is "{}".
  text += first ? "}" : std::string_view(layout.close_document);
  return sink(std::string_view(text));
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
  // For the text a"b, the quote at 1 first sends out the run "a", then its escape, and run becomes
  // 2; the append after the loop adds "b".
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
        // Goes on with the for loop, so the byte stays in the run. Bytes from 0x80 up pass this
        // way too, which leaves UTF-8 sequences whole.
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
  // Has to come first: "inf" and "nan" have no exponent part to take apart below.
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
  // from_chars accepts a minus sign but not a plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  // The digits were made from the absolute value, so the sign is put back here; -0.0 comes out as
  // "-0.0".
  std::string out = std::signbit(value) ? "-" : "";
  // The exponent cannot be 0 in this branch, so testing for above 0 settles its sign.
  if (exponent < -5 || exponent > 15) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    out += exponent > 0 ? "e+" : "e-";
    out += std::to_string(std::abs(exponent));
  } else if (exponent >= n - 1) {
    // A whole number: 1500 has digits "15" and exponent 3, so 3 - 2 + 1 = 2 zeros follow, then
    // ".0".
    out += digits + std::string(static_cast<size_t>(exponent - n + 1), '0') + ".0";
  } else if (exponent >= 0) {
    // The point falls inside the digits: 12.5 has "125" and exponent 1, so two digits come before
    // it.
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
           digits.substr(static_cast<size_t>(exponent + 1));
  } else {
    // Below 1: 0.05 has "5" and exponent -2, so one zero stands between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::string json_document(const Creatures& creatures, bool indented) {
  std::string out;
  // This sink reports no failure, which is why the status of emit_document can be dropped below.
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
  // The writer does not flush when destroyed, so without this the end of the document would be
  // lost. It must also come before the destination is finished, or the file would be committed
  // incomplete.
  if (Status s = writer.flush(); !s) return s;
  return finish_destination(*destination, touched);
}

}  // namespace tollmark
