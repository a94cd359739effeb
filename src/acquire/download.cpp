#include "acquire/download.h"

#include <optional>

#include "util/progress.h"

namespace tollmark {

namespace {

constexpr std::string_view ARCHIVE_ROLE = "the downloaded archive";

}  // namespace

Result<WrittenFile> download_asset(HttpClient client, const ReleaseAsset& asset,
                                   std::span<const NamedPath> outputs) {
  print_stderr("Downloading " + asset.name + "...\n");

  std::optional<ProgressBar> bar;
  std::filesystem::path path;
  std::optional<StagedFile> file;
  // Nothing is created before the final response has declared its length, so
  // a failed request or a length-less answer leaves no file behind.
  const auto on_headers = [&](std::optional<uint64_t> content_length) -> Status {
    if (!content_length) return Error("Failed to get content length");
    bar.emplace(*content_length);
    bar->set_style(DOWNLOAD_BAR_TEMPLATE, BAR_PROGRESS_CHARS);
    Result<std::filesystem::path> dir = current_dir();
    if (!dir) return dir.error();
    path = *dir / asset.name;
    for (const NamedPath& output : outputs) {
      if (Status s = check_distinct(output, {ARCHIVE_ROLE, path}); !s) return s;
    }
    Result<StagedFile> staged = stage_file(path, LinkRule::Replace);
    if (!staged) return staged.error();
    file = std::move(*staged);
    return {};
  };
  // The client hands over at most TRANSFER_BUFFER_SIZE bytes at a time; each
  // piece is written in full before the next is read.
  const auto on_body = [&](std::string_view bytes) -> Status {
    if (Status s = write_all(file->fd.get(), bytes); !s) return s;
    bar->inc(bytes.size());
    return {};
  };
  if (Status s = http_get(client, asset.browser_download_url, {on_headers, on_body}); !s) {
    return s.error();
  }
  // The client has checked that the body reached its declared length.
  if (Status s = commit_file(*file); !s) return s.error();
  bar->finish_with_message("Download complete");
  return WrittenFile{path, std::move(file->fd)};
}

}  // namespace tollmark
