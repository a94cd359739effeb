// The layout of the source as docs/architecture.md draws it: each room
// includes only the rooms below it, and only the platform and the system
// halves of the run's files include an operating system's headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace tollmark {
namespace {

const std::filesystem::path SOURCE = std::filesystem::path(TOLLMARK_SOURCE_DIR) / "src";

// Each room and the rooms it may include, lowest first.
const std::map<std::string, std::set<std::string>> ROOMS = {
    {"util", {}},
    {"platform", {"util"}},
    {"console", {"util", "platform"}},
    {"files", {"util", "platform", "console"}},
    {"resists", {"util", "platform", "console"}},
    {"dump", {"util", "platform", "console", "resists"}},
    {"zip", {"util", "platform", "console", "files"}},
    {"net", {"util", "platform", "console", "files"}},
    {"output", {"util", "platform", "console", "files", "resists"}},
    {"app", {"util", "platform", "console", "files", "resists", "dump", "zip", "net", "output"}},
};

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_system_half(const std::filesystem::path& file) {
  const std::string stem = file.stem().string();
  return stem.ends_with("_posix") || stem.ends_with("_windows");
}

TEST(Layout, EveryRoomIsKnownAndDescribed) {
  const std::string architecture =
      read(std::filesystem::path(TOLLMARK_SOURCE_DIR) / "docs/architecture.md");
  for (const auto& entry : std::filesystem::directory_iterator(SOURCE)) {
    const std::string room = entry.path().filename().string();
    EXPECT_TRUE(ROOMS.contains(room)) << "a room the layout does not know: src/" << room;
    EXPECT_NE(architecture.find("`src/" + room + "/`"), std::string::npos)
        << "docs/architecture.md does not describe src/" << room;
  }
}

TEST(Layout, IncludesRunDownAndSystemHeadersStayInThePlatform) {
  const std::regex project_include(R"(#include "([a-z_]+)/[^"]+")");
  const std::regex system_include(
      R"(#include <(unistd\.h|fcntl\.h|dirent\.h|sys/[^>]+|windows\.h|winsock2\.h|io\.h|dlfcn\.h|pthread\.h|signal\.h)>)");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE)) {
    if (!entry.is_regular_file()) continue;
    const std::string room = entry.path().parent_path().filename().string();
    if (!ROOMS.contains(room)) continue;
    const std::string text = read(entry.path());
    const std::string shown = std::filesystem::relative(entry.path(), SOURCE).string();
    for (std::sregex_iterator it(text.begin(), text.end(), project_include), end; it != end; ++it) {
      const std::string included = (*it)[1];
      EXPECT_TRUE(included == room || ROOMS.at(room).contains(included))
          << shown << " includes from " << included << "/, which is not below " << room << "/";
    }
    const bool may_include_system =
        room == "platform" || (room == "files" && is_system_half(entry.path()));
    if (may_include_system) continue;
    std::smatch match;
    EXPECT_FALSE(std::regex_search(text, match, system_include))
        << shown << " includes the system header " << match.str(0);
  }
}

}  // namespace
}  // namespace tollmark
