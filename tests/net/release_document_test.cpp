// Reading a release document: what is kept of it, and that the shortened
// view the parser reads decides as the whole document would.
#include "net/release_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tollmark {
namespace {

using Text = std::optional<std::string>;
using Number = std::optional<uint64_t>;

// Past the longest string the parser reads whole.
const std::string LONG(MAX_RELEASE_STRING + 100, 'x');

std::string asset_document(const std::string& members) {
  return R"({"assets":[{)" + members + "}]}";
}

TEST(ReleaseDocument, WhatIsKept) {
  const Result<ReleaseDocument> full = parse_release_document(
      R"({"id":7,"tag_name":"v0.9.292","name":"Patch 292","published_at":"2025-06-01T10:00:00Z",)"
      R"("author":{"id":1,"name":"someone","message":"not this"},)"
      R"("assets":[{"uploader":{"browser_download_url":"no","name":"no"},)"
      R"("browser_download_url":"http://h/w.zip","name":"w.zip","size":15971125,)"
      R"("digest":"sha256:ab"},{"browser_download_url":"http://h/2.zip","name":"2.zip"}],)"
      R"("body":"notes"})");
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_TRUE(full->has_asset);
  EXPECT_EQ(full->browser_download_url, Text("http://h/w.zip"));
  EXPECT_EQ(full->name, Text("w.zip"));
  EXPECT_EQ(full->size, Number(15971125));
  EXPECT_EQ(full->digest, Text("sha256:ab"));
  EXPECT_EQ(full->message, Text());
  EXPECT_EQ(full->tag_name, Text("v0.9.292"));
  EXPECT_EQ(full->release_name, Text("Patch 292"));
  EXPECT_EQ(full->id, Number(7));
  EXPECT_EQ(full->published_at, Text("2025-06-01T10:00:00Z"));
}

TEST(ReleaseDocument, MembersGivenTwiceCountAsGivenLast) {
  struct Case {
    std::string document;
    bool has_asset;
    Text url;
    Text message;
    Number size;
  };
  const Case cases[] = {
      {asset_document(R"("browser_download_url":"a","browser_download_url":"b")"),
       true,
       "b",
       {},
       {}},
      {asset_document(R"("browser_download_url":"a","browser_download_url":5)"), true, {}, {}, {}},
      {asset_document(R"("size":5,"size":-5)"), true, {}, {}, {}},
      {asset_document(R"("size":"5","size":5)"), true, {}, {}, 5},
      {R"({"assets":[{"browser_download_url":"a"}],"assets":[]})", false, {}, {}, {}},
      {R"({"assets":[{"browser_download_url":"a"}],"assets":{"0":{}}})", false, {}, {}, {}},
      {R"({"assets":[],"assets":[{"browser_download_url":"a"}]})", true, "a", {}, {}},
      {R"({"message":"a","message":"b"})", false, {}, "b", {}},
      {R"({"message":"a","message":["b"]})", false, {}, {}, {}},
      // The first element decides, whatever follows it.
      {R"({"assets":[[{"browser_download_url":"a"}],{"browser_download_url":"b"}]})",
       true,
       {},
       {},
       {}},
      {R"({"assets":[null,{"browser_download_url":"b"}]})", true, {}, {}, {}},
      // Only the top level's members count.
      {R"([{"assets":[{"browser_download_url":"a"}],"message":"m"}])", false, {}, {}, {}},
      {R"({"x":{"assets":[{"browser_download_url":"a"}],"message":"m"}})", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const Result<ReleaseDocument> kept = parse_release_document(c.document);
    ASSERT_TRUE(kept.ok()) << c.document;
    EXPECT_EQ(kept->has_asset, c.has_asset) << c.document;
    EXPECT_EQ(kept->browser_download_url, c.url) << c.document;
    EXPECT_EQ(kept->message, c.message) << c.document;
    EXPECT_EQ(kept->size, c.size) << c.document;
  }
}

TEST(ReleaseDocument, LongTextsAreShortened) {
  // What is shown ends with "..." and starts a character where it is cut.
  const std::string four_k(MAX_SHOWN_TEXT, 'm');
  const std::string accented = std::string(MAX_SHOWN_TEXT - 1, 'm') + "\xC3\xA9";
  const std::pair<std::string, std::string> messages[] = {
      {four_k, four_k},
      {four_k + "m", four_k + "..."},
      {accented, four_k.substr(1) + "..."},
      {LONG, LONG.substr(0, MAX_SHOWN_TEXT) + "..."},
  };
  for (const auto& [message, shown] : messages) {
    const Result<ReleaseDocument> kept =
        parse_release_document(R"({"message":")" + message + R"(","tag_name":")" + message + "\"}");
    ASSERT_TRUE(kept.ok()) << message.size();
    EXPECT_EQ(kept->message, Text(shown)) << message.size();
    EXPECT_EQ(kept->tag_name, Text(shown)) << message.size();
  }
  // An address, a name or a digest the parser did not read whole is none;
  // so is a number too long to be a whole one.
  const Result<ReleaseDocument> kept = parse_release_document(
      asset_document(R"("browser_download_url":")" + LONG + R"(","name":")" + LONG +
                     R"(","digest":")" + LONG + R"(","size":)" + std::string(100, '7')));
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_TRUE(kept->has_asset);
  EXPECT_EQ(kept->browser_download_url, Text());
  EXPECT_EQ(kept->name, Text());
  EXPECT_EQ(kept->digest, Text());
  EXPECT_EQ(kept->size, Number());
  // A key the parser did not read whole is no member of ours.
  const Result<ReleaseDocument> key =
      parse_release_document(R"({")" + std::string("message") + LONG + R"(":"m"})");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->message, Text());
}

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ReleaseDocument, NestingIsLimited) {
  const auto nested = [](size_t depth) {
    return std::string(depth - 1, '[') + R"({"message":"deep"})" + std::string(depth - 1, ']');
  };
  EXPECT_TRUE(parse_release_document(nested(MAX_RELEASE_NESTING)).ok());
  for (const std::string& document :
       {nested(MAX_RELEASE_NESTING + 1), std::string(1000, '['), repeated(R"({"a":)", 1000)}) {
    const Result<ReleaseDocument> result = parse_release_document(document);
    ASSERT_FALSE(result.ok()) << document.substr(0, 80);
    EXPECT_EQ(result.error().message,
              "the release document is nested deeper than the limit of 64 levels");
    EXPECT_TRUE(result.error().causes.empty());
  }
}

// The library's verdict on the whole document: none when it takes it,
// else the id of its complaint ("[json.exception.parse_error.101]").
std::optional<std::string> whole_verdict(const std::string& document) {
  try {
    const nlohmann::json parsed = nlohmann::json::parse(document);
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    const std::string what = e.what();
    return what.substr(0, what.find(']') + 1);
  }
}

TEST(ReleaseDocument, ShortenedTokensDecideAsWholeOnes) {
  // Each piece put where the parser's view cuts a long string, and each
  // fault past the cut, where only the whole string shows it.
  const std::string before(MAX_RELEASE_STRING - 3, 'a');
  const std::string pieces[] = {
      "\\u00e9",  "\\ud83d\\ude00", "\xF0\x9F\x92\x85", "\xC3\xA9", "\\n", "\\\"", "\x7F",
      "\\ud83d",  "\\ude00",        "\\ud83dx",         "\\u00g0",  "\\x", "\x01", "\xFF",
      "\xC0\x80", "\xED\xA0\x80",   "\xF4\x90\x80\x80", "\xE2\x82",
  };
  std::vector<std::string> documents;
  for (const std::string& piece : pieces) {
    for (const std::string& after : {std::string(), std::string(200, 'b')}) {
      documents.push_back(R"({"message":")" + before + piece + after + R"("})");
      documents.push_back(R"({"message":")" + before + "bbbb" + after + piece + R"("})");
    }
  }
  // A string that never ends, or ends the document.
  documents.push_back(R"({"message":")" + LONG);
  documents.push_back(R"({"message":")" + LONG + "\\");
  documents.push_back(R"({"message":")" + LONG + R"(")");
  // Numbers past the view's length: finite, out of a double's range on
  // either side of its edge, and wrong after a long run of digits.
  const std::string zeros(100, '0');
  for (const std::string& number :
       {"1" + zeros, "-1" + zeros, "0." + zeros + "1", "1." + zeros + "e-400", "1" + zeros + "e200",
        "1" + zeros + "e209", "1" + zeros + "E+300", "1.7976931348623157" + zeros + "e308",
        "1.7976931348623159" + zeros + "e308", "17976931348623157" + zeros + "e192",
        "0.0000" + zeros + "e999999999999999999999", "1" + zeros + ".", "1" + zeros + ".e5",
        "1" + zeros + "e", "1" + zeros + "e+", "-0." + zeros + "x", "1" + zeros + "1a", "0" + zeros,
        "-" + zeros}) {
    documents.push_back(R"({"assets":[{"size":)" + number + "}]}");
    documents.push_back(R"({"assets":[{"size":)" + number);
  }
  for (const std::string& document : documents) {
    const std::string label = document.substr(document.size() > 160 ? document.size() - 160 : 0);
    const Result<ReleaseDocument> result = parse_release_document(document);
    const std::optional<std::string> verdict = whole_verdict(document);
    ASSERT_EQ(result.ok(), !verdict.has_value()) << label;
    if (verdict) {
      EXPECT_EQ(result.error().message, "error decoding response body") << label;
      ASSERT_EQ(result.error().causes.size(), 1u) << label;
      EXPECT_EQ(result.error().causes[0].rfind(*verdict, 0), 0u) << label << "\n"
                                                                 << result.error().causes[0];
    } else if (result->message) {
      // What is kept is the start of the whole string.
      const std::string whole = nlohmann::json::parse(document)["message"];
      EXPECT_EQ(*result->message, shortened(whole)) << label;
    }
  }
}

TEST(ReleaseDocument, ComplaintsAreShortAndInert) {
  // The parser quotes what it read last: a long run of it is cut, and
  // control characters are escaped.
  const Result<ReleaseDocument> result = parse_release_document(R"({"message":")" + LONG + "\x1b");
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(result.error().causes.size(), 1u);
  const std::string& cause = result.error().causes[0];
  EXPECT_LE(cause.size(), MAX_SHOWN_TEXT + 16);
  EXPECT_EQ(cause.find('\x1b'), std::string::npos) << cause;
}

}  // namespace
}  // namespace tollmark
