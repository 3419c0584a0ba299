#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using testing_support::RunDoor;
using testing_support::TempDir;

// Started by hand, with no drop files, the door shows its usage text and nothing else.
TEST(UsageScreen, ShownWithoutDropFilesAndExitsZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-N1"}}) {
    TempDir dir;
    auto r = RunDoor(args, dir.path(), {"PCEXPRESS=", "LC_ALL=C", "LANG="});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.List().empty()) << "no file is created";
    EXPECT_EQ(r.err, "");
    auto usage = r.out.find("   Usage:  QOR!REQ.EXE [-Nx] (x = nodenumber)");
    ASSERT_NE(usage, std::string::npos) << r.out;
    // The two usage rows fill 80 columns each, so the border starts on a fresh row.
    std::string rows = r.out.substr(usage, 160);
    EXPECT_EQ(rows.substr(80, 11), "   Ex:     ");
    EXPECT_EQ(rows.substr(74, 6), "      ");
    EXPECT_EQ(static_cast<unsigned char>(r.out[usage + 160]), 0xB0);
    EXPECT_EQ(r.out.substr(usage + 160 + 78, 2), "\r\n");
    EXPECT_NE(r.out.find(" QOR Wishboard"), std::string::npos);
  }
}

// In a UTF-8 locale the same screen's code page 437 glyphs come as UTF-8 (the
// headless console asks the locale only when it first writes).
TEST(UsageScreen, GlyphsInUtf8UnderAUtf8Locale) {
  TempDir dir;
  auto r = RunDoor({"-N1"}, dir.path(), {"PCEXPRESS=", "LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"});
  EXPECT_EQ(r.exit_code, 0);
  auto usage = r.out.find("   Usage:  QOR!REQ.EXE [-Nx] (x = nodenumber)");
  ASSERT_NE(usage, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(usage + 160, 3), "\xE2\x96\x91");  // U+2591, the PC's 0xB0
  EXPECT_EQ(r.out.find('\xB0'), std::string::npos) << "no raw code page 437 byte";
}

}  // namespace
