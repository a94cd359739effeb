#include "net/download.h"

#include <optional>

#include "console/print.h"
#include "console/progress.h"
#include "console/text.h"
#include "files/outside_names.h"
#include "files/run_files.h"
#include "net/digest.h"
#include "platform/fd.h"
#include "platform/names.h"
#include "platform/sha256.h"

namespace tollmark {

namespace {

// The file already at `path` when it is a regular file (not a link) of the
// release's size and digest: a kept archive that need not be downloaded
// again. Held open, so that what was checked is what gets extracted.
std::optional<UniqueFd> verified_copy(const std::filesystem::path& path, const ReleaseAsset& asset,
                                      std::string* sha256) {
  const std::optional<int> fd = open_read_no_follow(path);
  if (!fd) return std::nullopt;
  UniqueFd file(*fd);
  Result<FileInfo> status = file_info(*fd);
  if (!status || !status->regular || (asset.size && status->size != *asset.size)) {
    return std::nullopt;
  }
  Result<std::string> digest = sha256_of_file(*fd);
  if (!digest || *digest != *asset.sha256) return std::nullopt;
  if (sha256 != nullptr) *sha256 = *digest;
  return file;
}

}  // namespace

Result<WrittenFile> download_asset(HttpClient client, const ReleaseAsset& asset, BarStyle bars,
                                   const RunFiles& files, bool name_now, std::string* sha256) {
  if (is_hidden_name(asset.name)) {
    return Error("refusing to download into " + escape_control(asset.name) +
                 ": the release names a hidden file");
  }
  // With a digest to check against, an archive kept by an earlier run is
  // used as it is when it matches.
  if (asset.sha256) {
    Result<std::filesystem::path> dir = current_dir();
    if (!dir) return dir.error();
    const std::filesystem::path path = *dir / path_from_utf8(asset.name);
    if (Status s = check_distinct_from_outputs(files, {std::string(ARCHIVE_ROLE), path, true});
        !s) {
      return s.error();
    }
    if (std::optional<UniqueFd> kept = verified_copy(path, asset, sha256)) {
      print_stderr("Using " + escape_control(asset.name) +
                   ", which matches the release's sha256 digest\n");
      WrittenFile file{path, {}, true};
      file.file.fd = std::move(*kept);
      return file;
    }
  }

  print_stderr("Downloading " + escape_control(asset.name) + "...\n");
  std::optional<ProgressBar> bar;
  std::filesystem::path path;
  std::optional<StagedFile> file;
  std::optional<Sha256> hash;
  uint64_t declared = 0;
  uint64_t written = 0;
  // Nothing is created before the final response has declared its length, so
  // a failed request or a length-less answer leaves no file behind.
  const auto on_headers = [&](const ResponseHead& head) -> Status {
    if (!head.content_length) return Error("Failed to get content length");
    // A length other than the release's is not the release's file: refused
    // before a byte is written, rather than after filling the disk.
    if (asset.size && *head.content_length != *asset.size) {
      return Error("the server declares " + std::to_string(*head.content_length) +
                   " bytes, the release says " + std::to_string(*asset.size));
    }
    declared = *head.content_length;
    bar.emplace(*head.content_length, bars);
    bar->set_style(DOWNLOAD_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
    Result<std::filesystem::path> dir = current_dir();
    if (!dir) return dir.error();
    path = *dir / path_from_utf8(asset.name);
    if (Status s = check_distinct_from_outputs(files, {std::string(ARCHIVE_ROLE), path, true});
        !s) {
      return s;
    }
    if (asset.sha256 || sha256 != nullptr) {
      Result<Sha256> started = sha256_begin();
      if (!started) return started.error();
      hash = std::move(*started);
    }
    Result<StagedFile> staged =
        stage_file(path_from_utf8(asset.name), LinkRule::Replace, std::nullopt,
                   StageGuard{{std::string(ARCHIVE_ROLE), path, true}, {}});
    if (!staged) return staged.error();
    file = std::move(*staged);
    return {};
  };
  // The client hands over at most TRANSFER_BUFFER_SIZE bytes at a time; each
  // piece is hashed and written in full before the next is read.
  const auto on_body = [&](std::string_view bytes) -> Status {
    // The client stops at the declared length; this holds to it whatever
    // the connection brings.
    if (bytes.size() > declared - written) {
      return Error("the server sent more than the " + std::to_string(declared) +
                   " bytes it declared");
    }
    written += bytes.size();
    if (hash) {
      if (Status s = sha256_update(*hash, bytes); !s) return s;
    }
    if (Status s = write_all(file->fd.get(), bytes); !s) return s;
    bar->inc(bytes.size());
    return {};
  };
  if (Status s = http_get(client, asset.browser_download_url, {on_headers, on_body}); !s) {
    return s.error();
  }
  // Counted here whatever the status and whatever the client says: an
  // answer without a body (204, 304) may still declare a length.
  if (written != declared) {
    return Error("the server sent " + std::to_string(written) + " of the " +
                 std::to_string(declared) + " bytes it declared");
  }
  // A body that is not the release's never takes the asset's name.
  if (hash) {
    Result<std::string> received = sha256_finish(*hash);
    if (!received) return received.error();
    if (asset.sha256) {
      if (Status s = check_sha256(*asset.sha256, *received); !s) return s.error();
    }
    if (sha256 != nullptr) *sha256 = *received;
  }
  WrittenFile archive{path, std::move(*file), false};
  if (name_now) {
    if (Status s = name_written_file(archive); !s) return s.error();
  }
  bar->finish_with_message("Download complete");
  return archive;
}

}  // namespace tollmark
