// The layer order of the kit and the door, read from the sources: a file includes
// only its own layer and the layers below it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first, as doc/architecture.md lists them.
const std::vector<std::string> kLayers = {"kit/base",    "kit/console", "kit/serial",
                                          "kit/output",  "kit/input",   "kit/sysop",
                                          "kit/session", "door",        "tools"};

// The one include against the order: the More prompt of the screen-file display
// (output) reads its answer with the key reader (input), as the output path's
// paging must; the key reader never calls back into the display.
const std::vector<std::pair<std::string, std::string>> kAllowed = {
    {"kit/output/show_file.cpp", "kit/input/keys.h"}};

// The layer's rank of a repository path, -1 outside every layer.
int RankOf(const std::string& path) {
  for (size_t i = 0; i < kLayers.size(); ++i) {
    if (path.starts_with(kLayers[i] + "/")) return static_cast<int>(i);
  }
  return -1;
}

bool Allowed(const std::string& file, const std::string& include) {
  for (const auto& [f, inc] : kAllowed) {
    if (f == file && inc == include) return true;
  }
  return false;
}

// One include line: the including file's repository path, the included name, and
// whether it is quoted ("...") rather than angled (<...>).
struct Include {
  std::string file, name;
  bool quoted;
};

// Every include in the regular files under root's dirs (only .h and .cpp files
// when sources_only), in the order read.
std::vector<Include> IncludesIn(const fs::path& root, const std::vector<std::string>& dirs,
                                bool sources_only) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s+(["<])([^">]+)[">])re");
  std::vector<Include> found;
  for (const std::string& dir : dirs) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      if (sources_only && ext != ".h" && ext != ".cpp") continue;
      std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::smatch m;
      for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, kInclude)) found.push_back({file, m[2], m[1] == "\""});
      }
    }
  }
  return found;
}

// Every include against the order in the tree at root, as "file -> include".
std::vector<std::string> IncludesAgainstTheOrder(const fs::path& root) {
  std::vector<std::string> wrong;
  for (const Include& inc : IncludesIn(root, kLayers, true)) {
    if (inc.quoted && RankOf(inc.name) > RankOf(inc.file) && !Allowed(inc.file, inc.name))
      wrong.push_back(inc.file + " -> " + inc.name);
  }
  return wrong;
}

// Every quoted or angled include of the installed headers and the example doors
// that is not a public header ("vududa/...") or a system one, as "file -> include".
std::vector<std::string> PrivateIncludesOfPublicFiles(const fs::path& root) {
  static const std::regex kPrivate(R"re(^(kit|door|tools|tests)/)re");
  std::vector<std::string> wrong;
  for (const Include& inc : IncludesIn(root, {"include", "examples"}, false)) {
    if (std::regex_search(inc.name, kPrivate) || (inc.quoted && !inc.name.starts_with("vududa/")))
      wrong.push_back(inc.file + " -> " + inc.name);
  }
  return wrong;
}

// The installed headers and the example doors include public headers only, as a door
// built against the installed kit can.
TEST(IncludeOrder, PublicHeadersAndExamplesIncludeOnlyPublicHeaders) {
  std::vector<std::string> wrong = PrivateIncludesOfPublicFiles(QOR_SOURCE_DIR);
  std::string all;
  for (const std::string& w : wrong) all += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "private includes in public files:" << all;

  fs::path root = fs::temp_directory_path() / ("public_includes." + std::to_string(getpid()));
  fs::create_directories(root / "examples");
  std::ofstream(root / "examples/door.cpp") << "#include <vududa/vududa.hpp>\n"
                                            << "#include <string>\n"
                                            << "#include \"kit/base/files.h\"\n"
                                            << "#include <door/door.h>\n";
  std::vector<std::string> found = PrivateIncludesOfPublicFiles(root);
  fs::remove_all(root);
  EXPECT_EQ(found, (std::vector<std::string>{"examples/door.cpp -> kit/base/files.h",
                                             "examples/door.cpp -> door/door.h"}));
}

TEST(IncludeOrder, EveryIncludeFollowsTheLayerOrder) {
  std::vector<std::string> wrong = IncludesAgainstTheOrder(QOR_SOURCE_DIR);
  std::string all;
  for (const std::string& w : wrong) all += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << "includes against the layer order:" << all;
}

// The check itself: a file of a lower layer that includes a higher one is found,
// and the one allowed exception is not.
TEST(IncludeOrder, FindsAnIncludeAgainstTheOrder) {
  fs::path root = fs::temp_directory_path() / ("include_order." + std::to_string(getpid()));
  fs::create_directories(root / "kit/base");
  fs::create_directories(root / "kit/output");
  std::ofstream(root / "kit/base/low.cpp") << "#include \"kit/session/session.h\"\n"
                                           << "#include \"kit/base/low.h\"\n";
  std::ofstream(root / "kit/output/show_file.cpp") << "#include \"kit/input/keys.h\"\n";
  std::vector<std::string> wrong = IncludesAgainstTheOrder(root);
  fs::remove_all(root);
  EXPECT_EQ(wrong, std::vector<std::string>{"kit/base/low.cpp -> kit/session/session.h"});
}

}  // namespace
