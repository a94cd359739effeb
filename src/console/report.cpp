#include "console/report.h"

#include <cstdio>

#include "console/redact.h"

namespace tollmark {

namespace {

// Appends `text`, putting `indent` before every line after the first.
void append_indented(std::string& out, const std::string& text, const char* indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: " + error.message + "\n";
  if (error.causes.size() == 1) {
    out += "\nCaused by:\n    ";
    append_indented(out, error.causes.front(), "    ");
    out += '\n';
  } else if (error.causes.size() > 1) {
    out += "\nCaused by:\n";
    for (size_t i = 0; i < error.causes.size(); ++i) {
      char number[32];
      std::snprintf(number, sizeof number, "%5zu: ", i);
      out += number;
      append_indented(out, error.causes[i], "       ");
      out += '\n';
    }
  }
  if (!error.backtrace.empty()) {
    out += "\nStack backtrace:\n" + error.backtrace;
    if (out.back() != '\n') out += '\n';
  }
  return redact(out);
}

}  // namespace tollmark
