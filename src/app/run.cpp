#include "app/run.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>

#include "console/print.h"
#include "console/redact.h"
#include "console/report.h"
#include "dump/scan.h"
#include "files/run_files.h"
#include "net/download.h"
#include "net/release_lookup.h"
#include "output/binary.h"
#include "output/json.h"
#include "platform/backtrace.h"
#include "platform/fd.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "resists/resists.h"
#include "zip/extract.h"

namespace tollmark {

namespace {

constexpr const char* CLOSING_LINE = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
constexpr std::string_view INPUT_ROLE = "the input";
constexpr const char* BINARY_TO_TERMINAL =
    "refusing to write the binary table to a terminal; redirect standard output to a file "
    "or a pipe (tollmark -b - > resists.bin), or give --binary a file name";

// The files the run writes, other than standard output.
std::vector<RunFile> named_outputs(const Args& args) {
  std::vector<RunFile> outputs;
  if (args.output != "-") outputs.push_back({std::string(JSON_ROLE), path_from_utf8(args.output)});
  if (args.binary && *args.binary != "-") {
    outputs.push_back({std::string(BINARY_ROLE), path_from_utf8(*args.binary)});
  }
  return outputs;
}

// No output may overwrite the input or the other output, as far as the
// names show before any work. The input "-" is a file of that name: only
// the outputs take it for standard output.
Status check_outputs(const Args& args, const std::vector<RunFile>& outputs) {
  if (outputs.size() == 2) {
    if (Status s = check_distinct(outputs[1], outputs[0]); !s) return s;
  }
  if (args.input) {
    for (const RunFile& output : outputs) {
      if (Status s = check_distinct(output, {std::string(INPUT_ROLE), *args.input}); !s) return s;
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
  const std::string whole = path_text(input);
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
  // The outputs, and the files read or written so far by identity: each
  // file the run writes is compared with them before it is written and
  // before it takes its name.
  RunFiles files;
  files.outputs = named_outputs(args);
  if (Status s = check_outputs(args, files.outputs); !s) return s;
  if (args.input) {
    const std::optional<FileInfo> info = file_info(*args.input, true);
    if (info && info->regular)
      files.touched.push_back({{std::string(INPUT_ROLE), *args.input}, *info});
  }

  // The dump is read through the descriptor that wrote it, so that nothing
  // renamed onto its name meanwhile changes what this run reads. In download
  // mode the archive and the dump take their names only when they are to
  // stay: with --keep, or when a later stage fails. Otherwise they are
  // dropped unnamed, so no name but the outputs' is ever created, replaced
  // or removed.
  WrittenFile dump;
  if (!args.input) {
    Result<Release> release =
        look_up_release(settings.http, settings.api_base, settings.api_token, settings.release_tag);
    if (!release) return release.error();
    Result<WrittenFile> archive =
        download_asset(std::move(release->client), release->asset, settings.bars, files, args.keep);
    if (!archive) return archive.error();
    if (archive->named) {
      add_touched(files.touched, {std::string(ARCHIVE_ROLE), archive->path, true}, archive->fd());
    }
    Result<WrittenFile> extracted = extract_zip(archive->path, archive->fd(), files, args.keep);
    if (!extracted) {
      (void)name_written_file(*archive);  // what was complete stays
      return extracted.error();
    }
    dump = std::move(*extracted);
  } else if (has_zip_extension(*args.input)) {
    Result<WrittenFile> extracted = extract_zip(*args.input, -1, files);
    if (!extracted) return extracted.error();
    dump = std::move(*extracted);
  } else {
    dump.path = *args.input;
  }
  if (dump.fd() >= 0)
    add_touched(files.touched, {std::string(DUMP_ROLE), dump.path, true}, dump.fd());
  // A failure from here on leaves the dump under its name.
  const auto failed = [&dump](Error error) -> Status {
    (void)name_written_file(dump);
    return error;
  };

  Result<Creatures> creatures = parse_sql(dump.path, settings.scan, dump.fd());
  if (!creatures) return failed(creatures.error());
  filter_creatures(*creatures);
  if (Status s = write_json(*creatures, args.output, &files.touched); !s) return failed(s.error());
  if (args.binary) {
    if (Status s = write_binary_table(*creatures, *args.binary, &files.touched); !s) {
      return failed(s.error());
    }
  }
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
    set_backtrace_capture(settings->backtrace ? capture_backtrace : nullptr);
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
