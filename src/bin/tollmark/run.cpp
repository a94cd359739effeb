#include "bin/tollmark/run.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "acquire/download.h"
#include "acquire/release.h"
#include "acquire/zip.h"
#include "dump/scan.h"
#include "output/binary.h"
#include "output/json.h"
#include "resists/resists.h"
#include "util/env.h"
#include "util/io.h"

namespace tollmark {

namespace {

constexpr const char* CLOSING_LINE = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";

// Removal of an intermediate file is silent and its failure ignored.
void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace

void init_logger() {
  auto logger = spdlog::stderr_logger_mt("tollmark");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  if (const char* filter = std::getenv(LOG_ENV)) {
    spdlog::cfg::helpers::load_levels(filter);
  }
}

bool has_zip_extension(const std::filesystem::path& input) {
  std::string_view text = input.native();
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? text : text.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "zip";
}

Status run(const Args& args) {
  std::filesystem::path dump_path;
  if (!args.input) {
    Result<LatestRelease> release = fetch_latest_release();
    if (!release) return release.error();
    Result<std::filesystem::path> archive =
        download_asset(std::move(release->client), release->asset);
    if (!archive) return archive.error();
    Result<std::filesystem::path> dump = extract_zip(*archive);
    if (!dump) return dump.error();
    if (!args.keep) remove_quietly(*archive);
    dump_path = std::move(*dump);
  } else if (has_zip_extension(*args.input)) {
    Result<std::filesystem::path> dump = extract_zip(*args.input);
    if (!dump) return dump.error();
    dump_path = std::move(*dump);
  } else {
    dump_path = *args.input;
  }

  Result<Creatures> creatures = parse_sql(dump_path);
  if (!creatures) return creatures.error();
  filter_creatures(*creatures);
  if (Status s = write_json(*creatures, args.output); !s) return s;
  if (args.binary) {
    if (Status s = write_binary_table(*creatures, *args.binary); !s) return s;
  }
  if (!args.keep && !args.input) remove_quietly(dump_path);
  print_stderr(CLOSING_LINE);
  return {};
}

int tollmark_main(int argc, char** argv) {
  // A reader that closes stdout early makes writes fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  init_logger();
  set_backtrace_enabled(env_flag(BACKTRACE_ENV));

  std::variant<Args, CliExit> parsed = parse_args(std::vector<std::string>(argv, argv + argc));
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    (void)write_all(STDOUT_FILENO, exit->stdout_text);
    print_stderr(exit->stderr_text);
    return exit->status;
  }
  const Status status = run(std::get<Args>(parsed));
  int code = 0;
  if (!status) {
    print_stderr(format_error_report(status.error()));
    code = 1;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace tollmark
