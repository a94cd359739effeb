// The documents as `cmake --install` lays them out: the README and the pages
// installed beside it are the checkout's, at the same places, and every
// relative link in them leads to an installed file (with a #fragment, to a
// heading of that page), so they read as well from share/doc/tollmark as
// from the checkout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "support/process.h"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Whether `line` opens or closes a fenced code block (``` or ~~~).
bool is_fence(std::string_view line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos || start > 3) return false;
  line.remove_prefix(start);
  return line.starts_with("```") || line.starts_with("~~~");
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// `text` with its code spans (`...`, ``...``) left out; a run of back-quotes
// that nothing closes stands for itself.
std::string without_code_spans(std::string_view text) {
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '`') {
      kept += text[i++];
      continue;
    }
    const size_t run_end = text.find_first_not_of('`', i);
    const std::string run(text.substr(i, run_end - i));
    size_t close = run_end;
    while (close != std::string_view::npos) {
      close = text.find(run, close);
      if (close == std::string_view::npos) break;
      if (close + run.size() == text.size() || text[close + run.size()] != '`') break;
      close = text.find_first_not_of('`', close);  // a longer run closes nothing
    }
    if (close == std::string_view::npos) {
      kept += run;
      i = run_end;
    } else {
      i = close + run.size();
    }
  }
  return kept;
}

// The destinations of a paragraph's inline links and images: "[text](dest)",
// "[text](dest "title")", "[text](<dest>)".
void inline_destinations(std::string_view text, std::vector<std::string>& found) {
  for (size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at + 2)) {
    size_t i = at + 2;
    std::string dest;
    if (i < text.size() && text[i] == '<') {
      const size_t close = text.find('>', i);
      if (close == std::string_view::npos) continue;
      dest = text.substr(i + 1, close - i - 1);
    } else {
      for (int depth = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\t' || (c == ')' && depth == 0)) break;
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        dest += c;
      }
    }
    if (!dest.empty()) found.push_back(dest);
  }
}

// The link destinations of a Markdown page, in order: inline links and
// images, and reference definitions ("[label]: dest"); none from code
// blocks (fenced, or indented by four blanks after a blank line) or code
// spans. A link may run across the lines of a paragraph.
std::vector<std::string> link_destinations(std::string_view page) {
  std::vector<std::string> found;
  std::string paragraph;
  const auto end_paragraph = [&] {
    inline_destinations(without_code_spans(paragraph), found);
    paragraph.clear();
  };
  std::istringstream in{std::string(page)};
  bool fenced = false;
  bool indented_code = false;
  bool after_blank = true;
  for (std::string line; std::getline(in, line);) {
    if (is_fence(line)) {
      end_paragraph();
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (is_blank(line)) {
      end_paragraph();
      after_blank = true;
      continue;
    }
    indented_code = line.starts_with("    ") && (after_blank || indented_code);
    after_blank = false;
    if (indented_code) continue;
    const size_t start = line.find_first_not_of(' ');
    const size_t label_end = line.find(']', start);
    if (start <= 3 && line[start] == '[' && label_end != std::string::npos &&
        line.substr(label_end, 2) == "]:") {
      std::istringstream rest(line.substr(label_end + 2));
      std::string dest;
      if (rest >> dest) found.push_back(dest);
      continue;
    }
    paragraph += line + '\n';
  }
  end_paragraph();
  return found;
}

// The anchor GitHub gives a heading's text: lower case, every character but
// letters, digits, '_', '-' and blanks dropped, blanks as '-'.
std::string heading_anchor(std::string_view text) {
  std::string anchor;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '_' || c == '-' || byte >= 0x80) {
      anchor += static_cast<char>(std::tolower(byte));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

// The anchors of a page's headings ("## Title", outside code blocks); a
// repeated one gets "-1", "-2", ... as on GitHub.
std::set<std::string> heading_anchors(std::string_view page) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  std::istringstream in{std::string(page)};
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (is_fence(line)) fenced = !fenced;
    const size_t hashes = line.find_first_not_of('#');
    if (fenced || hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ') {
      continue;
    }
    std::string text = line.substr(hashes + 1);
    while (text.ends_with('#') || text.ends_with(' ')) text.pop_back();
    std::string anchor = heading_anchor(text);
    const int repeat = seen[anchor]++;
    if (repeat > 0) anchor += "-" + std::to_string(repeat);
    anchors.insert(anchor);
  }
  return anchors;
}

// A link into the documents themselves: a path (empty for the page itself)
// and a fragment. A destination with a scheme (https:, mailto:) is none.
struct LocalLink {
  std::string path;
  std::string fragment;
  bool operator==(const LocalLink&) const = default;
};

std::optional<LocalLink> local_link(std::string_view dest) {
  const size_t colon = dest.find(':');
  const size_t scheme_end =
      dest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-");
  if (colon != std::string_view::npos && colon == scheme_end && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(dest[0]))) {
    return std::nullopt;
  }
  const size_t hash = dest.find('#');
  if (hash == std::string_view::npos) return LocalLink{std::string(dest), ""};
  return LocalLink{std::string(dest.substr(0, hash)), std::string(dest.substr(hash + 1))};
}

// The pages under `dir`, as paths relative to it, sorted.
std::vector<fs::path> pages_under(const fs::path& dir) {
  std::vector<fs::path> pages;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      pages.push_back(entry.path().lexically_relative(dir));
    }
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

TEST(Docs, InstalledPagesLinkToInstalledFiles) {
  const TempDir prefix;
  ProcessOptions options;
  options.unset_env = {"DESTDIR"};
  const ProcessResult install =
      run_process(TOLLMARK_CMAKE,
                  {"--install", TOLLMARK_BUILD_DIR, "--prefix", prefix.path().string()}, options);
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const fs::path docs = prefix.path() / TOLLMARK_INSTALL_DOCDIR;
  const std::vector<fs::path> pages = pages_under(docs);
  for (const char* page :
       {"README.md", "docs/files.md", "docs/network.md", "docs/reliability.md"}) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), fs::path(page)), pages.end())
        << page << " is not installed";
  }
  size_t links = 0;
  for (const fs::path& page : pages) {
    // As in the checkout, so that what resolves there resolves here.
    const std::string text = read_file(docs / page);
    EXPECT_EQ(text, read_file(fs::path(TOLLMARK_SOURCE_DIR) / page)) << page;
    for (const std::string& dest : link_destinations(text)) {
      const std::optional<LocalLink> link = local_link(dest);
      if (!link) continue;
      ++links;
      const fs::path target =
          link->path.empty() ? docs / page : (docs / page).parent_path() / link->path;
      const fs::path normal = target.lexically_normal();
      const std::string where = page.string() + " links to " + dest;
      ASSERT_FALSE(normal.lexically_relative(prefix.path()).string().starts_with(".."))
          << where << ", outside the installation";
      ASSERT_TRUE(fs::is_regular_file(normal)) << where << ", which is not installed";
      if (!link->fragment.empty() && normal.extension() == ".md") {
        EXPECT_TRUE(heading_anchors(read_file(normal)).count(link->fragment))
            << where << ", a heading that page does not have";
      }
    }
  }
  // The README alone links to several pages; none found means a broken reader.
  EXPECT_GE(links, 5u);
}

// The reader of Markdown that the check above stands on.
TEST(Docs, LinksAndAnchorsAsMarkdownHasThem) {
  const std::pair<const char*, std::vector<std::string>> pages[] = {
      {"see [a](docs/a.md) and [b](b.md#x).", {"docs/a.md", "b.md#x"}},
      {"[titled](x.md \"Title\"), [angled](<c d.md>), ![image](pic.png)",
       {"x.md", "c d.md", "pic.png"}},
      {"a [link that runs\nacross lines](two.md)\n", {"two.md"}},
      {"`[in code](no.md)`, ``a ` [b](no.md)``, [after](yes.md)", {"yes.md"}},
      {"text\n\n    [indented code](no.md)\n\n[after](yes.md)\n", {"yes.md"}},
      {"- item\n  [continued](yes.md)\n", {"yes.md"}},
      {"```\n[fenced](no.md)\n```\n[after](yes.md)\n", {"yes.md"}},
      {"[label]: ref.md\n  [other]: https://example.org\n", {"ref.md", "https://example.org"}},
      {"[a](x.md) then b]: c\n", {"x.md"}},
      {"[parens](a_(b).md) and an unclosed ` quote [c](c.md)", {"a_(b).md", "c.md"}},
  };
  for (const auto& [page, expected] : pages) EXPECT_EQ(link_destinations(page), expected) << page;

  const std::pair<const char*, std::optional<LocalLink>> dests[] = {
      {"docs/files.md", LocalLink{"docs/files.md", ""}},
      {"../README.md#environment", LocalLink{"../README.md", "environment"}},
      {"#usage", LocalLink{"", "usage"}},
      {"https://no-color.org", std::nullopt},
      {"mailto:someone@example.org", std::nullopt},
      {"notes.md#a:b", LocalLink{"notes.md", "a:b"}},
  };
  for (const auto& [dest, expected] : dests) EXPECT_EQ(local_link(dest), expected) << dest;

  EXPECT_EQ(heading_anchors("# tollmark on Windows\n"
                            "## Files, and what a failure leaves\n"
                            "## The user's files ##\n"
                            "### Time, dump x1 (110891829 bytes)\n"
                            "## `TOLLMARK_LOG` and snake_case\n"
                            "## More\n"
                            "## More\n"
                            "```\n# not a heading\n```\n"
                            "#hashtag\n"),
            (std::set<std::string>{"tollmark-on-windows", "files-and-what-a-failure-leaves",
                                   "the-users-files", "time-dump-x1-110891829-bytes",
                                   "tollmark_log-and-snake_case", "more", "more-1"}));
}

}  // namespace
}  // namespace tollmark::test
