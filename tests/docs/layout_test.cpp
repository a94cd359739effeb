// The layout of the source as docs/architecture.md draws it: each room
// includes only the rooms below it, and only the platform and the system
// halves of the run's files include an operating system's headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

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

// The name between the delimiters of an include line: `"room/x.h"` or
// `<unistd.h>`; empty for any other line.
std::string included(std::string_view line, char open, char close) {
  constexpr std::string_view INCLUDE = "#include ";
  if (!line.starts_with(INCLUDE) || line.size() <= INCLUDE.size() || line[INCLUDE.size()] != open) {
    return {};
  }
  line.remove_prefix(INCLUDE.size() + 1);
  return std::string(line.substr(0, line.find(close)));
}

bool is_system_header(const std::string& header) {
  static const std::set<std::string> HEADERS = {"unistd.h",  "fcntl.h",    "dirent.h",
                                                "windows.h", "winsock2.h", "io.h",
                                                "dlfcn.h",   "pthread.h",  "signal.h"};
  return HEADERS.contains(header) || header.starts_with("sys/");
}

TEST(Layout, IncludesRunDownAndSystemHeadersStayInThePlatform) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE)) {
    if (!entry.is_regular_file()) continue;
    const std::string room = entry.path().parent_path().filename().string();
    if (!ROOMS.contains(room)) continue;
    const std::string shown = std::filesystem::relative(entry.path(), SOURCE).string();
    const bool may_include_system =
        room == "platform" || (room == "files" && is_system_half(entry.path()));
    std::istringstream text(read(entry.path()));
    for (std::string line; std::getline(text, line);) {
      const std::string project = included(line, '"', '"');
      if (const size_t slash = project.find('/'); slash != std::string::npos) {
        const std::string from = project.substr(0, slash);
        EXPECT_TRUE(from == room || ROOMS.at(room).contains(from))
            << shown << " includes from " << from << "/, which is not below " << room << "/";
      }
      const std::string system = included(line, '<', '>');
      EXPECT_TRUE(may_include_system || !is_system_header(system))
          << shown << " includes the system header <" << system << ">";
    }
  }
}

}  // namespace
}  // namespace tollmark
