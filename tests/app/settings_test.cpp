#include "app/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "app/environment.h"
#include "platform/process.h"

namespace tollmark {
namespace {

// An environment made of `values` alone.
EnvironmentLookup environment(const std::map<std::string, std::string>& values) {
  return [values](std::string_view name) -> const char* {
    const auto it = values.find(std::string(name));
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(Settings, DefaultsWhenUnsetOrEmpty) {
  for (const std::string& empty : {std::string("unset"), std::string("")}) {
    std::map<std::string, std::string> values;
    if (empty.empty()) {
      for (std::string_view name : ENVIRONMENT) values[std::string(name)] = "";
    }
    Result<Settings> settings = read_settings(true, environment(values));
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    EXPECT_EQ(settings->log_filter, "");
    EXPECT_FALSE(settings->backtrace);
    EXPECT_FALSE(settings->scan.force_regex);
    EXPECT_EQ(settings->scan.max_line, 256u << 20);
    EXPECT_EQ(settings->api_base, "https://api.github.com");
    EXPECT_EQ(settings->release_tag, "");
    EXPECT_EQ(settings->manifest, "");
    EXPECT_EQ(settings->http.stall_timeout, std::chrono::seconds(30));
    EXPECT_EQ(settings->http.ca_file, "");
    EXPECT_EQ(settings->http.ca_dir, "");
  }
}

TEST(Settings, ValuesAreTakenAsGiven) {
  Result<Settings> settings = read_settings(true, environment({
                                                      {"TOLLMARK_LOG", "debug"},
                                                      {"TOLLMARK_BACKTRACE", "1"},
                                                      {"TOLLMARK_FORCE_REGEX", "yes"},
                                                      {"TOLLMARK_MAX_LINE", "3M"},
                                                      {"TOLLMARK_API_BASE", "http://mirror"},
                                                      {"TOLLMARK_RELEASE", " v0.9.292\t"},
                                                      {"TOLLMARK_HTTP_TIMEOUT", "86400"},
                                                      {"SSL_CERT_FILE", "/ca.pem"},
                                                      {"SSL_CERT_DIR", "/certs"},
                                                      {"TOLLMARK_MANIFEST", " m.json"},
                                                  }));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->log_filter, "debug");
  EXPECT_TRUE(settings->backtrace);
  EXPECT_TRUE(settings->scan.force_regex);
  EXPECT_EQ(settings->scan.max_line, 3u << 20);
  EXPECT_EQ(settings->api_base, "http://mirror");
  EXPECT_EQ(settings->release_tag, "v0.9.292");  // blanks around it dropped
  EXPECT_EQ(settings->http.stall_timeout, std::chrono::seconds(86400));
  EXPECT_EQ(settings->http.ca_file, "/ca.pem");
  // Windows' TLS has no certificate folders.
  EXPECT_EQ(settings->http.ca_dir, WINDOWS ? "" : "/certs");
  EXPECT_EQ(settings->manifest, " m.json");  // a name, blanks and all

  // "0" turns a switch off.
  settings = read_settings(
      false, environment({{"TOLLMARK_BACKTRACE", "0"}, {"TOLLMARK_FORCE_REGEX", "0"}}));
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->backtrace);
  EXPECT_FALSE(settings->scan.force_regex);
}

TEST(Settings, LogFiltersAsSpdlogReadsThem) {
  for (const std::string filter :
       {"debug", "TRACE", " warn ", "warning", "err", "off", "tollmark=trace,info", "=error",
        "debug,,", "a=critical, b = off"}) {
    Result<Settings> settings = read_settings(false, environment({{"TOLLMARK_LOG", filter}}));
    ASSERT_TRUE(settings.ok()) << filter << ": " << settings.error().message;
    EXPECT_EQ(settings->log_filter, filter);
  }
}

TEST(Settings, TheTokenIsOneHeaderValue) {
  Result<Settings> settings = read_settings(true, environment({{"GITHUB_TOKEN", "ghp_abc"}}));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->api_token, "ghp_abc");
  settings = read_settings(true, environment({{"GH_TOKEN", "gho_x"}, {"GITHUB_TOKEN", "ghp_y"}}));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->api_token, "gho_x");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"GH_TOKEN", "abc\r\nX-Injected: 1"},
                                                        {"GITHUB_TOKEN", "two words"},
                                                        {"GH_TOKEN", "caf\xC3\xA9"}}) {
    settings = read_settings(true, environment({{name, value}}));
    ASSERT_FALSE(settings.ok()) << value;
    EXPECT_EQ(settings.error().message,
              "invalid " + name +
                  ": expected printable ASCII without blanks (the value is not "
                  "shown)");
    // A run with --input does not look at it.
    EXPECT_TRUE(read_settings(false, environment({{name, value}})).ok());
  }
}

TEST(Settings, MalformedValuesNameTheirVariable) {
  const std::string bytes = "a positive number of bytes, optionally followed by K, M or G";
  const std::string seconds = "whole seconds from 1 to 86400";
  const std::string tag = "a release tag of 1 to 255 bytes without control characters";
  const std::string tag_utf8 = "a release tag in UTF-8";
  const std::string tag_segment = "a release tag other than \".\" and \"..\"";
  const std::string log =
      "a level (trace, debug, info, warn, err, critical, off) or comma-separated name=level pairs";
  struct Case {
    std::string name;
    std::string value;
    std::string expected;
    bool checked_without_download;
    // The value as quoted, when not as given: inert on a terminal.
    std::string shown = {};
  };
  const Case cases[] = {
      {"TOLLMARK_MAX_LINE", "0", bytes, true},
      {"TOLLMARK_MAX_LINE", "1.5M", bytes, true},
      {"TOLLMARK_MAX_LINE", "16E", bytes, true},
      {"TOLLMARK_MAX_LINE", "99999999999G", bytes, true},
      {"TOLLMARK_HTTP_TIMEOUT", "0", seconds, false},
      {"TOLLMARK_HTTP_TIMEOUT", "abc", seconds, false},
      {"TOLLMARK_HTTP_TIMEOUT", "1.5", seconds, false},
      {"TOLLMARK_HTTP_TIMEOUT", "86401", seconds, false},
      {"TOLLMARK_HTTP_TIMEOUT", "-1", seconds, false},
      {"TOLLMARK_RELEASE", "   ", tag, false},
      {"TOLLMARK_RELEASE", std::string(256, 'v'), tag, false},
      {"TOLLMARK_RELEASE", "v1\nv2", tag, false, "v1\\x0av2"},
      {"TOLLMARK_RELEASE", "v1\x7F", tag, false, "v1\\x7f"},
      {"TOLLMARK_RELEASE", "v1\x1b]0;pwned\x07", tag, false, "v1\\x1b]0;pwned\\x07"},
      // A C1 control (CSI), and bytes that are not UTF-8.
      {"TOLLMARK_RELEASE", "v1\xC2\x9B", tag, false, "v1\\u009b"},
      {"TOLLMARK_RELEASE", "v1\xFF", tag_utf8, false, "v1\\xff"},
      {"TOLLMARK_RELEASE", "v1\x9B", tag_utf8, false, "v1\\x9b"},
      // Not one segment of the address.
      {"TOLLMARK_RELEASE", ".", tag_segment, false},
      {"TOLLMARK_RELEASE", " .. ", tag_segment, false},
      {"TOLLMARK_LOG", "verbose", log, true},
      {"TOLLMARK_LOG", "tollmark=loud,info", log, true},
      {"TOLLMARK_LOG", "debug,tollmark=", log, true},
      {"TOLLMARK_LOG", " ", log, true},
      {"TOLLMARK_LOG", std::string(513, ','), log, true},
      {"TOLLMARK_LOG", "de\x1b[2Jbug", log, true, "de\\x1b[2Jbug"},
      // Standard output carries the results alone.
      {"TOLLMARK_MANIFEST", "-", "a file name other than \"-\"", true},
  };
  for (const Case& c : cases) {
    const std::string message = "invalid " + c.name + " \"" +
                                (c.shown.empty() ? c.value : c.shown) + "\": expected " +
                                c.expected;
    Result<Settings> downloading = read_settings(true, environment({{c.name, c.value}}));
    ASSERT_FALSE(downloading.ok()) << c.value;
    EXPECT_EQ(downloading.error().message, message);
    // A run with --input does not look at the download's settings.
    Result<Settings> local = read_settings(false, environment({{c.name, c.value}}));
    EXPECT_EQ(local.ok(), !c.checked_without_download) << c.name << " " << c.value;
  }
}

TEST(Settings, SecretsAreCollectedForRedaction) {
  Result<Settings> settings =
      read_settings(true, environment({
                              {"GH_TOKEN", "tok3n"},
                              {"TOLLMARK_API_BASE", "http://u:S3cret@127.0.0.1:9"},
                              {"http_proxy", "http://alice:p%40ss@127.0.0.1:3128"},
                              {"HTTPS_PROXY", "http://proxy-without-password:3128"},
                              {"ALL_PROXY", "bob:pw@127.0.0.1:1080"},
                          }));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->secrets,
            (std::vector<std::string>{
                "tok3n", "S3cret", "u:S3cret", "dTpTM2NyZXQ=", "p%40ss", "p@ss", "alice:p%40ss",
                "alice:p@ss", "YWxpY2U6cEBzcw==", "YWxpY2U6cCU0MHNz", "pw", "bob:pw", "Ym9iOnB3"}));
  // Not in a run without a download.
  settings = read_settings(false, environment({{"GH_TOKEN", "tok3n"}}));
  ASSERT_TRUE(settings.ok());
  EXPECT_TRUE(settings->secrets.empty());
}

// The names in the first column of the README's environment table (each in
// backticks, one or more a row).
std::set<std::string> readme_environment() {
  std::ifstream readme(std::string(TOLLMARK_SOURCE_DIR) + "/README.md");
  std::set<std::string> names;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| variable | effect |") in_table = true;
    if (in_table && line.empty()) break;
    if (!in_table || !line.starts_with("| `")) continue;
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    // The proxy row lists variables that libcurl reads by itself.
    if (first.find("proxy") != std::string::npos) continue;
    for (size_t open = first.find('`'); open != std::string::npos;) {
      const size_t close = first.find('`', open + 1);
      names.insert(first.substr(open + 1, close - open - 1));
      open = first.find('`', close + 1);
    }
  }
  return names;
}

TEST(Settings, TheReadmeListsEveryVariable) {
  std::set<std::string> read;
  for (std::string_view name : ENVIRONMENT) read.emplace(name);
  EXPECT_EQ(readme_environment(), read);
}

}  // namespace
}  // namespace tollmark
