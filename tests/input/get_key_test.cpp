/*
 * Checks how keys from two sources, the sysop's keyboard and the caller's line, end up as one-byte
 * codes. The scan code table comes first, then the local reader, the test for a waiting key, and
 * last GetKey, which takes keys from both sides and decodes the caller's escape sequences. The
 * GetKey tests run on a fake clock, so waiting times are compared to the millisecond, and a Script
 * delivers late input while GetKey waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/base/session_info.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "tests/input/input_support.h"

namespace {

using namespace kit::input;
using testing_support::KitFixture;
using testing_support::Script;

// The rows probe the edges of the mapped ranges. Mapped codes up to 0x7F gain 0x80, so 0x3B
// becomes 0xBB; 0x80 to 0x8C gain 6, so 0x85 becomes 0x8B; the others come back unchanged, as 0x8D
// does.
TEST(ExtendedKeyCodeTest, MapsScanCodesByTheKeyTable) {
  struct Case {
    uint8_t scan, code;
  } cases[] = {
      {0x00, 0x00}, {0x01, 0x01}, {0x0E, 0x0E}, {0x0F, 0x8F},  // Shift+Tab
      {0x10, 0x90}, {0x19, 0x99},                              // Alt+Q .. Alt+P
      {0x1A, 0x1A}, {0x1D, 0x1D}, {0x1E, 0x9E}, {0x26, 0xA6},  // Alt+A .. Alt+L
      {0x27, 0x27}, {0x2B, 0x2B}, {0x2C, 0xAC}, {0x32, 0xB2},  // Alt+Z .. Alt+M
      {0x33, 0x33}, {0x3A, 0x3A}, {0x3B, 0xBB}, {0x44, 0xC4},  // F1 .. F10
      {0x45, 0x45}, {0x46, 0x46}, {0x47, 0xC7}, {0x48, 0xC8}, {0x49, 0xC9}, {0x4A, 0x4A},
      {0x4B, 0xCB}, {0x4C, 0x4C}, {0x4D, 0xCD}, {0x4E, 0x4E}, {0x4F, 0xCF}, {0x50, 0xD0},
      {0x51, 0xD1}, {0x52, 0xD2}, {0x53, 0xD3}, {0x54, 0xD4}, {0x7F, 0xFF},  // Shift+F1, Alt+8
      {0x80, 0x86}, {0x85, 0x8B}, {0x86, 0x8C}, {0x8C, 0x92},  // Alt+9, F11, F12, Alt+F12
      {0x8D, 0x8D}, {0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    // Without the cast a uint8_t would be printed as a character, not a number.
    EXPECT_EQ(ExtendedKeyCode(c.scan), c.code) << "scan " << int(c.scan);
  }
}

TEST(ReadLocalKeyTest, PlainBytesStandForThemselvesExtendedKeysAreMapped) {
  KitFixture kit;
  kit.console.PushKey('a');
  kit.console.PushExtended(0x3B);
  kit.console.PushKey(0xE1);
  EXPECT_EQ(ReadLocalKey(), 'a');
  EXPECT_EQ(ReadLocalKey(), key::kF1);
  EXPECT_EQ(ReadLocalKey(), 0xE1);
}

TEST(KeyAvailableTest, LooksAtTheLineOnlyInARemoteSession) {
  KitFixture kit;
  testing_support::PrepareSession(kit);
  EXPECT_FALSE(KeyAvailable());
  kit.line.input = "x";
  EXPECT_TRUE(KeyAvailable());
  // The x is still unread, so the false below shows that the line is ignored, not that it is
  // empty.
  kit::base::Session.LocalMode = true;
  EXPECT_FALSE(KeyAvailable());
  kit.console.PushKey('y');
  EXPECT_TRUE(KeyAvailable());
}

// One GetKey scenario: what the caller has sent at the start, what the sysop has
// typed, what the caller sends later, and the keys GetKey then returns.
struct GetKeyCase {
  const char* name;
  std::string remote;
  // Raw keyboard bytes: an extended key takes two, 0 and then its scan code, so {0, 0x48} is one
  // key.
  std::vector<uint8_t> local;
  std::string later;  // caller's bytes arriving after later_ms of waiting
  long later_ms;
  // GetKey is called once per entry, so input left over after the last one goes unnoticed on the
  // line but not on the keyboard.
  std::vector<uint8_t> keys;
  long waited_ms;  // time waited until the first key
};

TEST(GetKeyTest, DecodesTheCallersSequencesAndDropsLocalTypeAhead) {
  const GetKeyCase cases[] = {
      {"lone ESC after the window", "\x1b", {}, "", 0, {27}, 100},
      {"ESC [ a is Up", "\x1b[a", {}, "", 0, {key::kUp}, 0},
      {"ESC [ A is Up", "\x1b[A", {}, "", 0, {key::kUp}, 0},
      {"the other letters",
       "\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K\x1b[k",
       {},
       "",
       0,
       {key::kDown, key::kRight, key::kLeft, key::kHome, key::kEnd, key::kEnd},
       0},
      {"ESC x drops the ESC", "\x1bx", {}, "", 0, {'x'}, 0},
      {"an unknown sequence is swallowed whole", "\x1b[Zq", {}, "", 0, {'q'}, 0},
      {"VT220 Home: ESC [ 1 ~", "\x1b[1~", {}, "", 0, {key::kHome}, 0},
      {"a broken sequence: the byte that broke it counts", "\x1b[1\r", {}, "", 0, {13}, 0},
      {"ESC ESC [ A is Up", "\x1b\x1b[A", {}, "", 0, {key::kUp}, 0},
      {"DEL is Backspace", "\x7f", {}, "", 0, {key::kBackspace}, 0},
      {"local ESC at once", "", {27}, "", 0, {27}, 0},
      {"three quick local keys", "z", {'a', 'b', 'c'}, "", 0, {'a', 'z'}, 0},
      {"local Up", "", {0, 0x48}, "", 0, {key::kUp}, 0},
      {"sequence split after the ESC", "\x1b", {}, "[A", 1, {key::kUp}, 100},
      {"sequence split after the [", "\x1b[", {}, "A", 1, {key::kUp}, 55},
      {"rest of the sequence too late", "\x1b", {}, "[A", 150, {27, '[', 'A'}, 100},
      {"a NUL from the caller is no key", std::string("\0q", 2), {}, "", 0, {'q'}, 55},
  };
  for (const GetKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KitFixture kit;
    testing_support::PrepareSession(kit);
    // Declared after kit so that it is destroyed first: its destructor still clears the hook in
    // kit.clock.
    Script script(kit.clock);
    kit.line.input = c.remote;
    for (uint8_t b : c.local) kit.console.PushKey(b);
    if (!c.later.empty()) script.At(c.later_ms, [&] { kit.line.input += c.later; });
    std::vector<uint8_t> got;
    long first_wait = -1;
    int code = kit.Run([&] {
      for (size_t i = 0; i < c.keys.size(); ++i) {
        got.push_back(GetKey());
        // Taken after the first key only, since later calls may wait too: with the rest due at 150
        // ms, ESC is returned at 100 and the bracket arrives afterwards.
        if (i == 0) first_wait = kit.clock.waited_ms;
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, c.keys);
    EXPECT_EQ(first_wait, c.waited_ms);
    EXPECT_TRUE(kit.console.keys.empty()) << "local type-ahead is thrown away";
  }
}

TEST(GetKeyTest, RemoteKeyTellsWhichSideTheKeyCameFrom) {
  KitFixture kit;
  testing_support::PrepareSession(kit);
  kit.Run([&] {
    kit.line.input = "r";
    EXPECT_EQ(GetKey(), 'r');
    // RemoteKey describes the latest GetKey, so it has to be read before the next call.
    EXPECT_TRUE(RemoteKey);
    kit.console.PushKey('l');
    EXPECT_EQ(GetKey(), 'l');
    EXPECT_FALSE(RemoteKey);
  });
}

TEST(GetKeyTest, ALocalKeyEndsTheEscapeWindowAndReplacesTheEsc) {
  KitFixture kit;
  testing_support::PrepareSession(kit);
  Script script(kit.clock);
  kit.line.input = "\x1b";
  script.At(1, [&] { kit.console.PushKey('m'); });
  uint8_t got = 0;
  kit.Run([&] { got = GetKey(); });
  EXPECT_EQ(got, 'm');
  // As long as a lone ESC takes, although the key is due at 1 ms.
  EXPECT_EQ(kit.clock.waited_ms, 100);
}

}  // namespace
