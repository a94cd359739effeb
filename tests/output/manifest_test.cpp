// The manifest's document: names as written, digests' form, nulls kept.
#include "output/manifest.h"

#include <gtest/gtest.h>

namespace tollmark {
namespace {

// Only a leading slash triggers the cut: "/home/someone/r.json" becomes "r.json", while relative
// names keep their folders, even "../". "-" and "./-" must stay distinct.
TEST(ManifestName, AbsoluteNamesKeepTheirLastComponentOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"creature_resists.json", "creature_resists.json"},
      {"-", "-"},
      {"out/r.json", "out/r.json"},
      {"../r.json", "../r.json"},
      {"./-", "./-"},
      {"/home/someone/r.json", "r.json"},
      {"/dev/stdout", "stdout"},
      {"//srv/r.json", "r.json"},
  };
  for (const auto& [given, written] : cases) EXPECT_EQ(manifest_name(given), written) << given;
}

TEST(ManifestDocument, NamesThatAreNotUtf8AndShortDigests) {
  Manifest manifest;
  manifest.tool_name = "tollmark";
  manifest.tool_version = "1.2.3";
  // The id 0 must be written as 0, not null; the absent tag and date do become null.
  manifest.release = ManifestRelease{"o/r", std::nullopt, "R\xC3\xA9lease", 0, std::nullopt};
  // The folder is cut before the hex form is made, so this file and the dump below both give
  // 696eff2e73716c, with ff as the raw byte.
  manifest.input = ManifestFile{"/abs/in\xFF.sql", 5, std::string(64, 'a'), std::nullopt};
  manifest.dump = ManifestFile{"in\xFF.sql", 5, std::nullopt, 0x00ab0001};
  // C3 opens a two-byte sequence but "(" cannot continue it, so only C3 is replaced and "("
  // survives. The hex field still holds both bytes, c328.
  manifest.outputs = {{"json", {"\xC3(.json", 2, std::string(64, 'b'), std::nullopt}}};
  // A valid name such as the release's gets no hex field. A missing digest is left out rather than
  // written as null, and the CRC is padded to eight digits: 0x00ab0001 gives "00ab0001".
  EXPECT_EQ(manifest_document(manifest),
            "{\n"
            "  \"manifest_version\": 1,\n"
            "  \"tool\": {\n    \"name\": \"tollmark\",\n    \"version\": \"1.2.3\"\n  },\n"
            "  \"release\": {\n    \"repository\": \"o/r\",\n    \"tag_name\": null,\n"
            "    \"name\": \"R\xC3\xA9lease\",\n    \"id\": 0,\n    \"published_at\": null\n  },\n"
            "  \"asset\": null,\n"
            "  \"input\": {\n    \"name\": \"in\xEF\xBF\xBD.sql\",\n"
            "    \"name_hex\": \"696eff2e73716c\",\n    \"size\": 5,\n    \"sha256\": \"" +
                std::string(64, 'a') +
                "\"\n  },\n"
                "  \"dump\": {\n    \"name\": \"in\xEF\xBF\xBD.sql\",\n"
                "    \"name_hex\": \"696eff2e73716c\",\n    \"size\": 5,\n"
                "    \"crc32\": \"00ab0001\"\n  },\n"
                "  \"outputs\": [\n    {\n      \"kind\": \"json\",\n"
                "      \"path\": \"\xEF\xBF\xBD(.json\",\n      \"path_hex\": \"c3282e6a736f6e\",\n"
                "      \"size\": 2,\n      \"sha256\": \"" +
                std::string(64, 'b') +
                "\"\n    }\n  ],\n"
                "  \"creatures\": {\n    \"written\": 0,\n    \"filtered_out\": 0\n  }\n"
                "}\n");
}

}  // namespace
}  // namespace tollmark
