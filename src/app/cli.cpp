#include "app/cli.h"

#include <optional>
#include <string_view>

#include "console/text.h"
#include "platform/names.h"
#include "platform/process.h"

namespace tollmark {

namespace {

// One option of the command, in the order help lists it.
struct OptionDef {
  char short_name;
  const char* long_name;
  const char* value_name;  // nullptr for flags
  const char* help;
};

constexpr OptionDef OPTIONS[] = {
    {'o', "output", "OUTPUT", "Output JSON file path. Use '-' for stdout"},
    {'b', "binary", "BINARY", "Optional binary output file path (.bin). Use '-' for stdout"},
    {'i', "input", "INPUT", "Skip downloading and use a local zip or sql file"},
    {'k', "keep", nullptr, "Keep the downloaded files"},
    {'h', "help", nullptr, "Print help"},
    {'V', "version", nullptr, "Print version"},
};

std::string program_name(const std::string& argv0) {
  size_t start = argv0.size();
  while (start > 0 && !is_path_separator(argv0[start - 1])) --start;
  std::string_view name = std::string_view(argv0).substr(start);
  // Windows runs "tollmark" as "tollmark.exe".
  if (WINDOWS && name.size() > 4 && ascii_iequals(name.substr(name.size() - 4), ".exe")) {
    name.remove_suffix(4);
  }
  return utf8_lossy(name);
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

std::string in_quotes(std::string_view text) {
  return "'" + utf8_lossy(text) + "'";
}

// The option named `short_name` ('o'), or `long_name` ("output") below, if
// the table has it.
const OptionDef* find_short(char short_name) {
  for (const OptionDef& opt : OPTIONS) {
    if (opt.short_name == short_name) return &opt;
  }
  return nullptr;
}

const OptionDef* find_long(std::string_view long_name) {
  for (const OptionDef& opt : OPTIONS) {
    if (long_name == opt.long_name) return &opt;
  }
  return nullptr;
}

// Applies one option, with its value for those that take one (none when the
// command line ended first); an exit ends the parse.
std::optional<CliExit> apply(const std::string& program, const OptionDef& opt,
                             std::optional<std::string_view> value, bool (&seen)[128], Args& args) {
  const auto error = [&](const std::string& message) { return usage_error(program, message); };
  if (opt.short_name == 'h') return CliExit{0, help_text(program), ""};
  if (opt.short_name == 'V') {
    return CliExit{0, std::string(COMMAND_NAME) + " " + COMMAND_VERSION + "\n", ""};
  }
  bool& once = seen[static_cast<unsigned char>(opt.short_name)];
  if (once) {
    return error("the argument " + in_quotes(option_display(opt)) +
                 " cannot be used multiple times");
  }
  once = true;
  if (opt.value_name && (!value || (opt.short_name == 'i' && value->empty()))) {
    return error("a value is required for " + in_quotes(option_display(opt)) +
                 " but none was supplied");
  }
  switch (opt.short_name) {
    case 'o':
    case 'b':
      if (!is_valid_utf8(*value)) {
        return error("invalid UTF-8 was detected in one or more arguments");
      }
      (opt.short_name == 'o' ? args.output : args.binary.emplace()) = std::string(*value);
      break;
    case 'i':
      args.input = path_from_utf8(*value);
      break;
    case 'k':
      args.keep = true;
      break;
  }
  return std::nullopt;
}

}  // namespace

std::variant<Args, CliExit> parse_args(const std::vector<std::string>& argv) {
  const std::string program = program_name(argv.empty() ? "" : argv[0]);
  const auto unexpected = [&](std::string_view text) {
    return usage_error(program, "unexpected argument " + in_quotes(text) + " found");
  };
  Args args;
  bool seen[128] = {};
  // Problems are reported in argument order: the first one ends the parse.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    // The value of an option that takes one: the given text, else the next
    // argument whatever it looks like.
    const auto value_of = [&](std::optional<std::string_view> given) {
      if (!given && i + 1 < argv.size()) given = argv[++i];
      return given;
    };
    if (arg == "--") {
      // What follows would be positional; the command takes none.
      if (i + 1 < argv.size()) return unexpected(argv[i + 1]);
      break;
    }
    if (arg.starts_with("--")) {
      // Long names must be given whole: "--out" is no abbreviation.
      const size_t eq = arg.find('=');
      const std::string_view name = arg.substr(0, eq);
      const OptionDef* opt = find_long(name.substr(2));
      if (opt == nullptr) return unexpected(name);
      std::optional<std::string_view> given;
      if (eq != std::string_view::npos) given = arg.substr(eq + 1);
      if (!opt->value_name && given) {
        return usage_error(program, "unexpected value " + in_quotes(*given) + " for " +
                                        in_quotes(option_display(*opt)) +
                                        " found; no more were expected");
      }
      const auto value = opt->value_name ? value_of(given) : std::nullopt;
      if (auto exit = apply(program, *opt, value, seen, args)) return *exit;
    } else if (arg.size() > 1 && arg.front() == '-') {
      // Short flags may be clustered ("-kk"); a short option that takes a
      // value takes the rest of the cluster ("-ofile") or the next argument.
      for (size_t j = 1; j < arg.size(); ++j) {
        const OptionDef* opt = find_short(arg[j]);
        if (opt == nullptr) return unexpected(std::string("-") + arg[j]);
        std::optional<std::string_view> value;
        if (opt->value_name) {
          value = value_of(j + 1 < arg.size() ? std::optional(arg.substr(j + 1)) : std::nullopt);
        }
        if (auto exit = apply(program, *opt, value, seen, args)) return *exit;
        if (opt->value_name) break;
      }
    } else {
      return unexpected(arg);
    }
  }
  return args;
}

}  // namespace tollmark
