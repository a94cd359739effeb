/*
 * Builds the manifest as ordered JSON, whose members keep the order they are set in, and writes it
 * in two steps. stage_manifest prepares the file; commit_manifest later takes that same staged
 * file, writes the text of manifest_document to it and commits it. The run's list of files may
 * grow in between, so the second step renews the one the guard holds. A failure in either step is
 * wrapped in an error that names the path and keeps the original messages as causes.
 */
#include "output/manifest.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "console/redact.h"
#include "console/text.h"
#include "platform/fd.h"
#include "platform/names.h"

namespace tollmark {

namespace {

using Json = nlohmann::ordered_json;

// Two digits a byte, high nibble first. The cast to unsigned char matters: a negative char would
// index outside HEX.
std::string hex_of(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += HEX[byte >> 4];
    hex += HEX[byte & 0xF];
  }
  return hex;
}

// Goes from the most significant byte down and keeps leading zeros, so the result has eight
// digits: 0x1A2B gives "00001a2b".
std::string crc32_hex(uint32_t crc) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(crc >> shift & 0xFF);
  return hex_of(bytes);
}

// `member` set to `text`; text that is not UTF-8 also in hex, exactly.
void put_name(Json& object, const std::string& member, std::string_view text) {
  if (is_valid_utf8(text)) {
    object[member] = std::string(text);
    return;
  }
  object[member] = utf8_lossy(text);
  object[member + "_hex"] = hex_of(text);
}

// A text from the release: what no output may show is blotted out here too.
Json release_text(const std::optional<std::string>& text) {
  return text ? Json(redact(*text)) : Json(nullptr);
}

// Digests the file lacks are left out, whereas the release's missing members are written as null.
// The name is shortened before put_name sees it, so a "_hex" member does not reveal the
// directories either.
Json file_object(const ManifestFile& file, const std::string& name_member) {
  Json object = Json::object();
  put_name(object, name_member, manifest_name(file.name));
  object["size"] = file.size;
  if (file.sha256) object["sha256"] = *file.sha256;
  if (file.crc32) object["crc32"] = crc32_hex(*file.crc32);
  return object;
}

// `error` as the causes of another: its message, then its own causes.
std::vector<std::string> with_causes(const Error& error) {
  std::vector<std::string> causes{error.message};
  causes.insert(causes.end(), error.causes.begin(), error.causes.end());
  return causes;
}

}  // namespace

std::string manifest_name(std::string_view given) {
  const std::filesystem::path path = path_from_utf8(given);
  // Both tests are needed: on Windows, "C:out.json" has a root name but no root directory, and
  // "\out.json" the reverse.
  if (!path.has_root_name() && !path.has_root_directory()) return std::string(given);
  return path_text(path.filename());
}

std::string manifest_document(const Manifest& manifest) {
  Json document = Json::object();
  document["manifest_version"] = MANIFEST_VERSION;
  document["tool"] = {{"name", manifest.tool_name}, {"version", manifest.tool_version}};
  // Set to null first so that the member exists, and in this place, when the run has no release;
  // the assignment below replaces the value without moving it.
  document["release"] = nullptr;
  if (manifest.release) {
    const ManifestRelease& release = *manifest.release;
    // A braced list made up of pairs that each start with a string becomes a JSON object, not an
    // array.
    document["release"] = {
        {"repository", release.repository},
        {"tag_name", release_text(release.tag_name)},
        {"name", release_text(release.name)},
        {"id", release.id ? Json(*release.id) : Json(nullptr)},
        {"published_at", release_text(release.published_at)},
    };
  }
  document["asset"] = nullptr;
  if (manifest.asset) {
    const ManifestAsset& asset = *manifest.asset;
    Json object = Json::object();
    // Redacted before put_name, so that the hex form cannot give back what was blotted out.
    put_name(object, "name", redact(asset.name));
    object["size"] = asset.size;
    object["sha256"] = asset.sha256;
    object["release_sha256"] = asset.release_sha256 ? Json(*asset.release_sha256) : Json(nullptr);
    object["reused"] = asset.reused;
    document["asset"] = std::move(object);
  }
  document["input"] = manifest.input ? file_object(*manifest.input, "name") : Json(nullptr);
  document["dump"] = file_object(manifest.dump, "name");
  Json outputs = Json::array();
  for (const ManifestOutput& output : manifest.outputs) {
    Json object = Json::object();
    object["kind"] = output.kind;
    // Adds the file's members after "kind", with the name under "path" instead of "name".
    object.update(file_object(output.file, "path"));
    outputs.push_back(std::move(object));
  }
  document["outputs"] = std::move(outputs);
  document["creatures"] = {{"written", manifest.creatures_written},
                           {"filtered_out", manifest.creatures_filtered_out}};
  // Every text is UTF-8 by now; a stray byte would be written as U+FFFD.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<StagedFile> stage_manifest(std::string_view path, const std::vector<TouchedFile>& touched) {
  Result<StagedFile> staged =
      stage_file(path_from_utf8(path), LinkRule::Follow, std::nullopt,
                 StageGuard{{std::string(MANIFEST_ROLE), path_from_utf8(path)}, touched});
  // Success hands the staged file over still uncommitted; the caller keeps it until
  // commit_manifest.
  if (staged) return staged;
  return Error("the manifest cannot be written to " + display_path(path_from_utf8(path)),
               with_causes(staged.error()));
}

Status commit_manifest(StagedFile& file, std::string_view path, const Manifest& manifest,
                       const std::vector<TouchedFile>& touched) {
  // The outputs have taken their names since the manifest was staged.
  file.guard.touched = touched;
  Status written = write_all(file.fd.get(), manifest_document(manifest));
  // Tried only when the whole text was written, so a partial manifest is not committed. Either
  // failure is left in written for the report below.
  if (written) written = commit_file(file);
  if (written) return {};
  std::vector<std::string> causes = with_causes(written.error());
  const std::string shown = display_path(path_from_utf8(path));
  if (file_info(path_from_utf8(path), true)) {
    causes.push_back("the earlier " + shown + " no longer matches the outputs");
  }
  return Error("the manifest was not written to " + shown, std::move(causes));
}

}  // namespace tollmark
