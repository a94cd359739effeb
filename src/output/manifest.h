// The run's manifest: a small JSON document that says what a table was built
// from and what was written, so that a published table can be cited, rebuilt
// and checked. Written, on request, with the same care as the outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_files.h"
#include "files/staged_file.h"
#include "util/error.h"

namespace tollmark {

inline constexpr std::string_view MANIFEST_ROLE = "the manifest";
// The "manifest_version" member: raised when a member changes meaning or
// goes; members may be added without it.
inline constexpr int MANIFEST_VERSION = 1;

// The release looked up, as far as it says it.
struct ManifestRelease {
  std::string repository;
  std::optional<std::string> tag_name;
  std::optional<std::string> name;
  std::optional<uint64_t> id;
  std::optional<std::string> published_at;
};

// The release's asset as the run had it.
struct ManifestAsset {
  std::string name;
  uint64_t size = 0;
  std::string sha256;  // of the bytes that arrived, or of the kept archive as read
  std::optional<std::string> release_sha256;  // the release's own digest, when it gives one
  bool reused = false;                        // a kept archive used instead of a download
};

// A file by the name it was given: the input, an output ("-" for standard
// output), the dump (the entry's name, or the input's).
struct ManifestFile {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> sha256;
  std::optional<uint32_t> crc32;
};

// An output: "json" or "binary", and the file.
struct ManifestOutput {
  std::string kind;
  ManifestFile file;
};

struct Manifest {
  std::string tool_name;
  std::string tool_version;
  std::optional<ManifestRelease> release;  // download mode
  std::optional<ManifestAsset> asset;      // download mode
  std::optional<ManifestFile> input;       // --input
  ManifestFile dump;
  std::vector<ManifestOutput> outputs;
  uint64_t creatures_written = 0;
  uint64_t creatures_filtered_out = 0;
};

// The name a manifest writes for `given`: as given, but only its last
// component when it is absolute (or has a drive), so that no manifest shows
// where the user keeps files.
std::string manifest_name(std::string_view given);

// The document, indented, ending in a line feed. Names that are not UTF-8
// are written with U+FFFD for each invalid sequence, and their exact bytes
// in lower-case hex in a member of the same name with "_hex" appended.
std::string manifest_document(const Manifest& manifest);

// Prepares to write the manifest at `path` as an output is prepared (a link
// is written through; see stage_file), refusing it when it is one of
// `touched`, the run's files so far. Prints nothing; fails with "the manifest
// cannot be written to {path}" and the failure as its cause.
Result<StagedFile> stage_manifest(std::string_view path, const std::vector<TouchedFile>& touched);

// Writes `manifest` to the staged file and gives it its name, held against
// `touched`, the run's files by then. Fails with "the manifest was not
// written to {path}", the failure as its cause, and when a file has the
// name, "the earlier {path} no longer matches the outputs".
Status commit_manifest(StagedFile& file, std::string_view path, const Manifest& manifest,
                       const std::vector<TouchedFile>& touched);

}  // namespace tollmark
