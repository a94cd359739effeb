#include "app/run.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "app/scan_while_extracting.h"
#include "app/tally.h"
#include "app/version.h"
#include "console/print.h"
#include "console/redact.h"
#include "console/report.h"
#include "dump/scan.h"
#include "files/run_files.h"
#include "net/download.h"
#include "net/release_lookup.h"
#include "output/binary.h"
#include "output/json.h"
#include "output/manifest.h"
#include "platform/backtrace.h"
#include "platform/fd.h"
#include "platform/names.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/terminal.h"
#include "resists/resists.h"
#include "zip/extract.h"

namespace tollmark {

namespace {

constexpr const char* CLOSING_LINE = "Done, bestie! Stay winning. \xF0\x9F\x92\x85\n";
constexpr std::string_view INPUT_ROLE = "the input";
// The program's name in its manifest, whatever its file is called.
constexpr std::string_view TOOL_NAME = "tollmark";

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

// The manifest's name may be no other file of the run, as far as the names
// show before any work, and its hashing must be there: refused before any
// work. Its name is then held against the archive and the dump as the
// outputs' are.
Status check_manifest(const Args& args, const std::string& manifest, RunFiles& files) {
  const RunFile file{std::string(MANIFEST_ROLE), path_from_utf8(manifest)};
  for (const RunFile& output : files.outputs) {
    if (Status s = check_distinct(file, output); !s) return s;
  }
  if (args.input) {
    if (Status s = check_distinct(file, {std::string(INPUT_ROLE), *args.input}); !s) return s;
  }
  if (Result<Sha256> hash = sha256_begin(); !hash) return hash.error();
  files.outputs.push_back(file);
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

namespace {

// The intermediate files, once complete: unnamed until the run knows which
// of them stay.
struct Intermediates {
  WrittenFile archive;  // download mode
  WrittenFile dump;     // download mode, and --input with a zip archive
};

// What the manifest records, gathered as the stages go; the run keeps none
// of it unless a manifest is asked for.
struct Provenance {
  Manifest manifest;
  std::optional<Tally> input;  // the input's bytes as the run reads them
  std::optional<StagedFile> staged;
};

// The size and SHA-256 of what `tally` was handed, recorded under `name`.
Result<ManifestFile> tallied(std::string name, Tally& tally) {
  Result<std::string> sha256 = finish_tally(tally);
  if (!sha256) return sha256.error();
  return ManifestFile{std::move(name), tally.size, std::move(*sha256), std::nullopt};
}

// Writes one output through `write`, recording it in `record` when given.
template <typename Write>
Status write_output(Provenance* record, std::string_view kind, std::string_view path,
                    const Write& write) {
  if (record == nullptr) return write(ByteTap());
  Result<Tally> tally = start_tally(false);
  if (!tally) return tally.error();
  if (Status s = write(tally_tap(*tally)); !s) return s;
  Result<ManifestFile> file = tallied(std::string(path), *tally);
  if (!file) return file.error();
  record->manifest.outputs.push_back({std::string(kind), std::move(*file)});
  return {};
}

// Whether the binary table would reach a terminal, by whatever name.
bool binary_goes_to_terminal(const std::string& binary) {
  if (binary == "-") return is_terminal(STDOUT_FD);
  if (const std::optional<int> fd = descriptor_named(path_from_utf8(binary))) {
    return is_terminal(*fd);
  }
  return names_terminal(path_from_utf8(binary));
}

// Every stage once, in order; the first error ends the run. With `record`,
// what the manifest needs is gathered, and the manifest staged before the
// outputs take their names.
Status run_stages(const Args& args, const Settings& settings, RunFiles& files, Intermediates& made,
                  Provenance* record) {
  // The dump is read through the descriptor that wrote it, so that nothing
  // renamed onto its name meanwhile changes what this run reads. The archive
  // and the dump take their names only once the run knows they stay, so no
  // name but the outputs' is created or replaced before then.
  // A dump the run extracts is scanned as it is written: read once.
  std::filesystem::path dump_path;
  FedScan scan(settings.scan);
  ScanWhileExtracting scan_reader(scan);
  if (!args.input) {
    Result<Release> release =
        look_up_release(settings.http, settings.api_base, settings.api_token, settings.release_tag);
    if (!release) return release.error();
    if (spdlog::should_log(spdlog::level::info)) {
      spdlog::info("{}", release_summary(release->info, release->asset));
    }
    const ReleaseAsset& asset = release->asset;
    std::string archive_sha256;
    Result<WrittenFile> archive =
        download_asset(std::move(release->client), asset, settings.bars, files, false,
                       record != nullptr ? &archive_sha256 : nullptr);
    if (!archive) return archive.error();
    made.archive = std::move(*archive);
    add_touched(files.touched, {std::string(ARCHIVE_ROLE), made.archive.path, true},
                made.archive.fd());
    if (record != nullptr) {
      Result<FileInfo> archive_info = file_info(made.archive.fd());
      if (!archive_info) return archive_info.error();
      const ReleaseInfo& info = release->info;
      record->manifest.release = ManifestRelease{std::string(RELEASE_REPOSITORY), info.tag_name,
                                                 info.name, info.id, info.published_at};
      // Only a kept archive used again has its name already.
      record->manifest.asset =
          ManifestAsset{asset.name, archive_info->size, std::move(archive_sha256), asset.sha256,
                        made.archive.named};
    }
    ExtractionWatch watch;
    Result<WrittenFile> extracted =
        extract_zip(made.archive.path, made.archive.fd(), files, false, &scan_reader, &watch);
    if (!extracted) return extracted.error();
    made.dump = std::move(*extracted);
    if (record != nullptr) {
      record->manifest.dump = {watch.entry_name, watch.entry_size, std::nullopt, watch.entry_crc32};
    }
  } else if (has_zip_extension(*args.input)) {
    // The archive is tallied in the pass that extracts its dump.
    ExtractionWatch watch;
    if (record != nullptr) {
      Result<Tally> tally = start_tally(false);
      if (!tally) return tally.error();
      record->input = std::move(*tally);
      watch.archive_tap = tally_tap(*record->input);
    }
    Result<WrittenFile> extracted =
        extract_zip(*args.input, -1, files, false, &scan_reader, &watch);
    if (!extracted) return extracted.error();
    made.dump = std::move(*extracted);
    if (record != nullptr) {
      Result<ManifestFile> input = tallied(path_text(*args.input), *record->input);
      if (!input) return input.error();
      record->manifest.input = std::move(*input);
      record->manifest.dump = {watch.entry_name, watch.entry_size, std::nullopt, watch.entry_crc32};
    }
  } else {
    dump_path = *args.input;
    // The dump is tallied, CRC-32 too, in the pass that scans it.
    if (record != nullptr) {
      Result<Tally> tally = start_tally(true);
      if (!tally) return tally.error();
      record->input = std::move(*tally);
    }
  }
  if (made.dump.fd() >= 0) {
    // A dump that stays takes its name now where no file has it, so that
    // every later file of the run is held against it; one that would
    // replace a file waits for the run to succeed.
    if (args.keep || args.input) {
      (void)name_written_file(made.dump, files.touched, Naming::NoReplace);
    }
    dump_path = made.dump.path;
    add_touched(files.touched, {std::string(DUMP_ROLE), made.dump.path, true}, made.dump.fd());
  }

  Result<Creatures> creatures =
      made.dump.fd() >= 0 ? finish_fed_scan(dump_path, scan, settings.scan)
                          : parse_sql(dump_path, settings.scan, -1,
                                      record != nullptr ? tally_tap(*record->input) : ByteTap());
  if (!creatures) return creatures.error();
  if (record != nullptr && made.dump.fd() < 0) {
    Result<ManifestFile> input = tallied(path_text(dump_path), *record->input);
    if (!input) return input.error();
    record->manifest.input = *input;
    record->manifest.dump = {input->name, input->size, std::nullopt, record->input->crc32};
  }
  const FilterCounts counts = filter_creatures(*creatures);
  if (record != nullptr) {
    record->manifest.creatures_written = counts.kept;
    record->manifest.creatures_filtered_out = counts.removed;
    Result<StagedFile> staged = stage_manifest(settings.manifest, files.touched);
    if (!staged) return staged.error();
    record->staged = std::move(*staged);
  }
  if (Status s = write_output(record, "json", args.output,
                              [&](const ByteTap& tap) {
                                return write_json(*creatures, args.output, &files.touched, tap);
                              });
      !s) {
    return s;
  }
  if (args.binary) {
    if (Status s = write_output(record, "binary", *args.binary,
                                [&](const ByteTap& tap) {
                                  return write_binary_table(*creatures, *args.binary,
                                                            &files.touched, tap);
                                });
        !s) {
      return s;
    }
  }
  return {};
}

// A run that succeeded names what stays, over any file of its name: the
// dump of a zip given with --input, and with --keep the archive and the
// dump. An archive whose name the dump has just taken (a release whose
// asset is named like its entry) is not kept.
Status name_intermediates(const Args& args, const RunFiles& files, Intermediates& made) {
  if (made.dump.fd() >= 0 && (args.keep || args.input)) {
    if (Status s = name_written_file(made.dump, files.touched); !s) return s;
  }
  if (made.archive.fd() < 0 || !args.keep) return {};
  if (made.dump.fd() >= 0) {
    const std::optional<FileInfo> at_name = file_info(made.archive.path, false);
    const Result<FileInfo> dump = file_info(made.dump.fd());
    if (at_name && dump && same_file(*at_name, *dump)) return {};
  }
  return name_written_file(made.archive, files.touched);
}

}  // namespace

Status run(const Args& args, const Settings& settings) {
  // The table's bytes on a screen are unreadable and may pass for control
  // sequences: refused before any work, as compressors refuse.
  if (args.binary && binary_goes_to_terminal(*args.binary)) return Error(BINARY_TO_TERMINAL);
  // The outputs, and the files read or written so far by identity: each
  // file the run writes is compared with them before it is written and
  // before it takes its name.
  RunFiles files;
  files.outputs = named_outputs(args);
  if (Status s = check_outputs(args, files.outputs); !s) return s;
  if (args.input) {
    const std::optional<FileInfo> info = file_info(*args.input, true);
    if (info && info->regular) {
      files.touched.push_back({{std::string(INPUT_ROLE), *args.input}, *info});
    }
  }

  std::optional<Provenance> record;
  if (!settings.manifest.empty()) {
    if (Status s = check_manifest(args, settings.manifest, files); !s) return s;
    record.emplace();
    record->manifest.tool_name = TOOL_NAME;
    record->manifest.tool_version = COMMAND_VERSION;
  }

  Intermediates made;
  Status status;
  try {
    status = run_stages(args, settings, files, made, record ? &*record : nullptr);
    if (status) status = name_intermediates(args, files, made);
    // Last, once everything it describes is in place.
    if (status && record) {
      status = commit_manifest(*record->staged, settings.manifest, record->manifest, files.touched);
    }
  } catch (const std::bad_alloc&) {
    // Whatever the stage held is released by now.
    status = os_error(ENOMEM);
  }
  if (!status) {
    // What was complete stays, but never over a file of its name: the
    // archive when the extraction failed or with --keep, and the dump.
    Error error = std::move(status.error());
    if (made.archive.fd() >= 0 && (args.keep || made.dump.fd() < 0)) {
      keep_after_failure(made.archive, "the archive", files.touched, error);
    }
    if (made.dump.fd() >= 0) keep_after_failure(made.dump, "the dump", files.touched, error);
    return error;
  }
  print_stderr(CLOSING_LINE);
  return {};
}

namespace {

// The report of a run that ran out of memory, made without any.
constexpr std::string_view OUT_OF_MEMORY_REPORT = "Error: Cannot allocate memory (os error 12)\n";

// The command line, the settings and the run; the status to exit with.
int run_process(int argc, char** argv) {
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
  if (status) return 0;
  print_stderr(format_error_report(status.error()));
  return 1;
}

}  // namespace

int tollmark_main(int argc, char** argv) {
  prepare_process();
  int code = 1;
  try {
    code = run_process(argc, argv);
  } catch (const std::bad_alloc&) {
    // Anywhere outside the stages (the command line, the settings, the
    // report itself): the run's own clean-up has happened on the way here.
    (void)write_some(STDERR_FD, OUT_OF_MEMORY_REPORT.data(), OUT_OF_MEMORY_REPORT.size());
  }
  std::fflush(stdout);
  return code;
}

}  // namespace tollmark
