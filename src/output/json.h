// The JSON result document: weenie id to name, creature type and resists.
#pragma once

#include <string>
#include <string_view>

#include "files/run_files.h"
#include "files/staged_file.h"
#include "resists/resists.h"
#include "util/byte_tap.h"
#include "util/error.h"

namespace tollmark {

inline constexpr std::string_view JSON_ROLE = "the JSON output";

// Writes `creatures` compact to standard output when `output` is "-", else
// prints "Writing JSON to {}..." and writes it indented to the file `output`.
// Creatures come in ascending weenie id and resists in kind order, so equal
// tables give equal bytes.
// With `touched`, the run's files so far, an output that turns out to be one
// of them is refused, and a written file is added to them. `tap`, when
// given, is handed every byte written.
Status write_json(const Creatures& creatures, std::string_view output,
                  std::vector<TouchedFile>* touched = nullptr, const ByteTap& tap = {});

// The document as write_json lays it out, in memory (for tests and tools).
std::string json_document(const Creatures& creatures, bool indented);

// A JSON string literal of `text`: quote, backslash and control bytes escaped.
std::string json_string(std::string_view text);
// json_string appended to `out`.
void append_json_string(std::string& out, std::string_view text);

// A resist value: shortest round-trip digits, plain for decimal exponents
// -5 to 15 ("1.0", "0.00001"), else exponent form ("1e-6", "2.5e+20");
// "null" when not finite.
std::string json_number(double value);

}  // namespace tollmark
