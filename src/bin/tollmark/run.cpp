#include "bin/tollmark/run.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>

#include "acquire/download.h"
#include "acquire/release.h"
#include "acquire/zip.h"
#include "dump/scan.h"
#include "output/binary.h"
#include "output/json.h"
#include "resists/resists.h"
#include "util/io.h"
#include "util/platform.h"
#include "util/redact.h"

namespace tollmark {

namespace {

constexpr const char* CLOSING_LINE = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
constexpr std::string_view JSON_ROLE = "the JSON output";
constexpr std::string_view BINARY_ROLE = "the binary table";
constexpr std::string_view INPUT_ROLE = "the input";
constexpr const char* BINARY_TO_TERMINAL =
    "refusing to write the binary table to a terminal; redirect standard output to a file "
    "or a pipe (tollmark -b - > resists.bin), or give --binary a file name";

// The files the run writes, other than standard output.
std::vector<NamedPath> named_outputs(const Args& args) {
  std::vector<NamedPath> outputs;
  if (args.output != "-") outputs.push_back({JSON_ROLE, path_from_utf8(args.output), false});
  if (args.binary && *args.binary != "-")
    outputs.push_back({BINARY_ROLE, path_from_utf8(*args.binary), false});
  return outputs;
}

// No output may overwrite the input or the other output.
Status check_outputs(const Args& args, const std::vector<NamedPath>& outputs) {
  if (args.binary) {
    if (Status s = check_distinct({BINARY_ROLE, path_from_utf8(*args.binary), false},
                                  {JSON_ROLE, path_from_utf8(args.output), false});
        !s) {
      return s;
    }
  }
  if (args.input) {
    for (const NamedPath& output : outputs) {
      if (Status s = check_distinct(output, {INPUT_ROLE, *args.input, false}); !s) return s;
    }
  }
  return {};
}

}  // namespace

void init_logger(const std::string& filter) {
  auto logger = spdlog::stderr_logger_mt("tollmark");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::err);
  if (!filter.empty()) spdlog::cfg::helpers::load_levels(filter);
}

bool has_zip_extension(const std::filesystem::path& input) {
  const std::string whole = path_to_utf8(input);
  std::string_view text = whole;
  while (!text.empty() && is_path_separator(text.back())) text.remove_suffix(1);
  size_t start = text.size();
  while (start > 0 && !is_path_separator(text[start - 1])) --start;
  const std::string_view name = text.substr(start);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "zip";
}

Status run(const Args& args, const Settings& settings) {
  // The table's bytes on a screen are unreadable and may pass for control
  // sequences: refused before any work, as compressors refuse.
  if (args.binary && *args.binary == "-" && is_terminal(STDOUT_FD)) {
    return Error(BINARY_TO_TERMINAL);
  }
  const std::vector<NamedPath> outputs = named_outputs(args);
  if (Status s = check_outputs(args, outputs); !s) return s;

  // The dump is read through the descriptor that wrote it, so that nothing
  // renamed onto its name meanwhile changes what this run reads.
  WrittenFile dump;
  if (!args.input) {
    Result<LatestRelease> release = fetch_latest_release(settings.http, settings.api_base,
                                                         settings.api_token, settings.release_tag);
    if (!release) return release.error();
    Result<WrittenFile> archive =
        download_asset(std::move(release->client), release->asset, settings.bars, outputs);
    if (!archive) return archive.error();
    Result<WrittenFile> extracted = extract_zip(archive->path, archive->fd.get(), outputs);
    if (!extracted) return extracted.error();
    if (!args.keep) remove_if_same(archive->path, archive->fd.get());
    dump = std::move(*extracted);
  } else if (has_zip_extension(*args.input)) {
    Result<WrittenFile> extracted = extract_zip(*args.input, -1, outputs);
    if (!extracted) return extracted.error();
    dump = std::move(*extracted);
  } else {
    dump.path = *args.input;
  }

  Result<Creatures> creatures = parse_sql(dump.path, settings.scan, dump.fd.get());
  if (!creatures) return creatures.error();
  filter_creatures(*creatures);
  if (Status s = write_json(*creatures, args.output); !s) return s;
  if (args.binary) {
    if (Status s = write_binary_table(*creatures, *args.binary); !s) return s;
  }
  if (!args.keep && !args.input) remove_if_same(dump.path, dump.fd.get());
  print_stderr(CLOSING_LINE);
  return {};
}

int tollmark_main(int argc, char** argv) {
  prepare_process();

  // Help and version work whatever the environment holds: the settings are
  // read only for a run.
  std::variant<Args, CliExit> parsed = parse_args(std::vector<std::string>(argv, argv + argc));
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    (void)write_all(STDOUT_FD, exit->stdout_text);
    print_stderr(exit->stderr_text);
    return exit->status;
  }
  const Args& args = std::get<Args>(parsed);
  Status status;
  if (Result<Settings> settings = read_settings(!args.input); !settings) {
    status = settings.error();
  } else {
    set_secrets(settings->secrets);
    init_logger(settings->log_filter);
    set_backtrace_enabled(settings->backtrace);
    status = run(args, *settings);
  }
  int code = 0;
  if (!status) {
    print_stderr(format_error_report(status.error()));
    code = 1;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace tollmark
