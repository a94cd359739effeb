/*
 * Turns the argument vector into either filled Args or a CliExit with a status and text; nothing
 * is printed here. One option table feeds getopt_long, the help text and the option names in error
 * messages. parse_args walks the arguments from left to right and returns at the first error, or
 * at help or version. getopt_long keeps its state in globals, so two parses must not run at the
 * same time.
 */
#include "bin/tollmark/cli.h"

#include <getopt.h>

#include <cstring>

#include "util/utf8.h"

namespace tollmark {

namespace {

// One option of the command, in the order help lists it.
struct OptionDef {
  // Also the code getopt returns for the long form and the index into `seen`, so it must be unique
  // and below 128.
  char short_name;
  const char* long_name;
  const char* value_name;  // nullptr for flags
  const char* help;
};

// A new entry reaches getopt and the help by itself, but its effect needs a case in the switch of
// parse_args.
constexpr OptionDef OPTIONS[] = {
    {'o', "output", "OUTPUT", "Output JSON file path. Use '-' for stdout"},
    {'b', "binary", "BINARY", "Optional binary output file path (.bin). Use '-' for stdout"},
    {'i', "input", "INPUT", "Skip downloading and use a local zip or sql file"},
    {'k', "keep", nullptr, "Keep the downloaded files"},
    {'h', "help", nullptr, "Print help"},
    {'V', "version", nullptr, "Print version"},
};

const OptionDef* find_option(int short_name) {
  for (const OptionDef& opt : OPTIONS) {
    if (opt.short_name == short_name) return &opt;
  }
  return nullptr;
}

std::string program_name(const std::string& argv0) {
  const size_t slash = argv0.rfind('/');
  return utf8_lossy(slash == std::string::npos ? argv0 : argv0.substr(slash + 1));
}

std::string usage_line(const std::string& program) {
  return "Usage: " + program + " [OPTIONS]\n";
}

// "--output <OUTPUT>" or "--keep", as error messages name options.
std::string option_display(const OptionDef& opt) {
  std::string text = std::string("--") + opt.long_name;
  if (opt.value_name) text += std::string(" <") + opt.value_name + ">";
  return text;
}

// Two passes: the first finds the widest head, the second pads to it plus two blanks. "-o,
// --output <OUTPUT>" has 21 characters, so "-k, --keep" with 10 gets 13 blanks.
std::string help_text(const std::string& program) {
  std::string text = usage_line(program) + "\nOptions:\n";
  std::vector<std::string> heads;
  size_t width = 0;
  for (const OptionDef& opt : OPTIONS) {
    std::string head = std::string("-") + opt.short_name + ", " + option_display(opt);
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  for (size_t i = 0; i < std::size(OPTIONS); ++i) {
    text += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') + OPTIONS[i].help;
    if (OPTIONS[i].short_name == 'o') {
      text += std::string(" [default: ") + DEFAULT_OUTPUT + "]";
    }
    text += '\n';
  }
  return text;
}

CliExit usage_error(const std::string& program, const std::string& message) {
  return {2, "",
          "error: " + message + "\n\n" + usage_line(program) +
              "\nFor more information, try '--help'.\n"};
}

// Arguments may hold any bytes; the lossy conversion keeps messages valid UTF-8.
std::string in_quotes(std::string_view text) {
  return "'" + utf8_lossy(text) + "'";
}

}  // namespace

std::variant<Args, CliExit> parse_args(const std::vector<std::string>& argv) {
  const std::string program = program_name(argv.empty() ? "" : argv[0]);

  // getopt wants mutable C strings; these copies live for the parse.
  std::vector<std::string> storage(argv);
  // An empty vector still gets a program name, so argc is at least 1.
  if (storage.empty()) storage.emplace_back("");
  std::vector<char*> cargv;
  // The pointers lead into `storage`, which must not grow or change from here on.
  for (std::string& s : storage) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  std::vector<option> longopts;
  for (const OptionDef& opt : OPTIONS) {
    longopts.push_back(
        {opt.long_name, opt.value_name ? required_argument : no_argument, nullptr, opt.short_name});
  }
  longopts.push_back({nullptr, 0, nullptr, 0});
  // The leading '-' makes getopt return a positional argument in place, as code 1, instead of
  // reordering argv; the ':' makes a missing value come back as ':' rather than '?'. The finished
  // string is "-:o:b:i:khV".
  std::string optstring = "-:";
  for (const OptionDef& opt : OPTIONS) {
    optstring += opt.short_name;
    if (opt.value_name) optstring += ':';
  }

  Args args;
  bool seen[128] = {};
  optind = 0;  // full re-initialisation, so parse_args can run repeatedly
  opterr = 0;
  while (true) {
    // The element getopt reads next, noted before the call moves optind on. On the first round
    // optind is still 0, though reading starts at 1. In a cluster such as "-ko" it stays the same
    // until the last letter is read.
    const int element = optind == 0 ? 1 : optind;
    int long_index = -1;
    const int c = getopt_long(argc, cargv.data(), optstring.c_str(), longopts.data(), &long_index);
    if (c == -1) break;

    // Long options: getopt accepts unique prefixes, the command does not.
    const char* text = element < argc ? cargv[element] : "";
    const bool is_long = std::strncmp(text, "--", 2) == 0;
    std::string_view long_text;
    std::string_view attached;
    bool has_attached = false;
    if (is_long) {
      long_text = std::string_view(text);
      if (const size_t eq = long_text.find('='); eq != std::string_view::npos) {
        attached = long_text.substr(eq + 1);
        has_attached = true;
        long_text = long_text.substr(0, eq);
      }
    }
    // Only for long options: with `long_text` empty, substr(2) would throw.
    auto exact_long = [&](const OptionDef& opt) { return long_text.substr(2) == opt.long_name; };

    if (c == 1) {
      return usage_error(program, "unexpected argument " + in_quotes(optarg) + " found");
    }
    if (c == '?') {
      if (is_long) {
        // A flag given a value (--keep=yes) or an unknown long option.
        for (const OptionDef& opt : OPTIONS) {
          if (!opt.value_name && has_attached && exact_long(opt)) {
            return usage_error(program, "unexpected value " + in_quotes(attached) + " for " +
                                            in_quotes(option_display(opt)) +
                                            " found; no more were expected");
          }
        }
        return usage_error(program, "unexpected argument " + in_quotes(long_text) + " found");
      }
      // Names the one letter at fault, not the whole element: "-kx" reports "-x".
      return usage_error(program, "unexpected argument " +
                                      in_quotes(std::string("-") + static_cast<char>(optopt)) +
                                      " found");
    }

    // With ':' the option lacking its value is in optopt.
    const int key = c == ':' ? optopt : c;
    const OptionDef* opt = find_option(key);
    if (opt == nullptr) {
      return usage_error(program, "unexpected argument " + in_quotes(text) + " found");
    }
    // For "--out=x" getopt settles on "output", but "out" is not the full name, so it is refused.
    if (is_long && long_index >= 0 && !exact_long(*opt)) {
      return usage_error(program, "unexpected argument " + in_quotes(long_text) + " found");
    }
    // Returns at once: later arguments go unchecked, while an error further left has already ended
    // the parse.
    if (key == 'h') return CliExit{0, help_text(program), ""};
    if (key == 'V') {
      return CliExit{0, std::string(COMMAND_NAME) + " " + COMMAND_VERSION + "\n", ""};
    }
    if (seen[key]) {
      return usage_error(program, "the argument " + in_quotes(option_display(*opt)) +
                                      " cannot be used multiple times");
    }
    seen[key] = true;
    // The order of the tests matters: with ':' there is no optarg to read. An empty value counts
    // as missing for the input alone; output and binary let it through.
    if (c == ':' || (key == 'i' && *optarg == '\0')) {
      return usage_error(program, "a value is required for " + in_quotes(option_display(*opt)) +
                                      " but none was supplied");
    }
    switch (key) {
      case 'o':
      case 'b':
        // Output names must be UTF-8, whereas the input path below is taken with whatever bytes it
        // has.
        if (!is_valid_utf8(optarg)) {
          return usage_error(program, "invalid UTF-8 was detected in one or more arguments");
        }
        (key == 'o' ? args.output : args.binary.emplace()) = optarg;
        break;
      case 'i':
        args.input = std::filesystem::path(optarg);
        break;
      case 'k':
        args.keep = true;
        break;
    }
  }
  // Whatever follows "--" would be a positional argument; the command has none.
  if (optind < argc) {
    return usage_error(program, "unexpected argument " + in_quotes(cargv[optind]) + " found");
  }
  return args;
}

}  // namespace tollmark
