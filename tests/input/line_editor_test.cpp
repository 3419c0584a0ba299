#include "kit/input/line_editor.h"
#include "kit/serial/line.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"

namespace {

using kit::input::InputAborted;
using kit::input::InputLine;

// Keyboard bytes of the local edit keys (0 and the PC scan code).
const std::string kHome("\0\x47", 2), kUp("\0\x48", 2), kPgUp("\0\x49", 2);
const std::string kLeft("\0\x4B", 2), kRight("\0\x4D", 2), kEnd("\0\x4F", 2);
const std::string kDown("\0\x50", 2), kDel("\0\x53", 2);
const std::string kBs = "\b", kEnter = "\r", kEsc = "\x1b";

// What the editor sends for its pieces.
const std::string L = "\x1b[1D", F = "\xFA";
std::string Rep(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A sysop typing slowly: keys typed ahead are never thrown away, so a whole script
// can wait in the keyboard.
class ScriptConsole : public testing_support::FakeConsole {
 public:
  void DiscardKeys() override {}
};

class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::console::SetLocal(&keyboard);
    kit.OpenRemote();
    kit::base::Session.NoSysopKeys = true;
    kit::base::Session.TimeLimitOn = false;
    // A script that runs out of keys fails instead of waiting for ever.
    kit.clock.on_wait = [](long waited) {
      if (waited > 60000) throw std::runtime_error("the editor waits for a key the script lacks");
    };
  }

  // Runs one edit of text with the keys; returns what the caller received.
  std::string Edit(std::string& text, uint8_t max_len, const std::string& keys,
                   bool clear_first = false, bool upper_case = false) {
    for (char c : keys) keyboard.PushKey(static_cast<uint8_t>(c));
    kit.line.output.clear();
    InputLine(text, max_len, clear_first, upper_case, 250);
    kit::serial::PushOutput(kit::serial::Port);
    return kit.line.output;
  }

  testing_support::KitFixture kit;
  ScriptConsole keyboard;
};

TEST_F(LineEditorTest, SendsExactBytesForEachEdit) {
  struct Case {
    const char* name;
    std::string text;  // before the edit
    uint8_t max_len;
    bool clear_first, upper_case;
    std::string keys;
    std::string sent;
    std::string result;
    bool aborted;
  };
  const std::string empty23 = Rep(F, 23) + Rep(L, 23);
  const std::string a22 = std::string(22, 'a');
  const Case cases[] = {
      {"empty field, ENTER", "", 23, false, false, kEnter, empty23 + Rep(" ", 23) + "\r\n", "",
       false},
      {"the 24th character replaces the 23rd", "", 23, false, false, a22 + "bX" + kEnter,
       empty23 + a22 + "b" + L + "X" + "\r\n", a22 + "X", false},
      {"typing overwrites: ABCD, left twice, x", "", 23, false, false,
       "ABCD" + kLeft + kLeft + "x" + kEnter,
       empty23 + "ABCD" + L + L + "x" + "D" + Rep(" ", 19) + "\r\n", "ABxD", false},
      {"backspace at the end", "", 23, false, false, "ABC" + kBs + kEnter,
       empty23 + "ABC" + L + F + L + Rep(" ", 21) + "\r\n", "AB", false},
      {"backspace inside redraws from the field's start", "", 23, false, false,
       "ABC" + kLeft + kBs + kEnter,
       empty23 + "ABC" + L + Rep(L, 2) + "AC" + Rep(F, 21) + Rep(L, 22) + "C" + Rep(" ", 21) +
           "\r\n",
       "AC", false},
      {"Del at the start", "", 23, false, false, "ABC" + kHome + kDel + kEnter,
       empty23 + "ABC" + Rep(L, 3) + "BC" + F + Rep(L, 3) + "BC" + Rep(" ", 21) + "\r\n", "BC",
       false},
      {"Del inside", "", 23, false, false, "ABC" + kLeft + kLeft + kDel + kEnter,
       empty23 + "ABC" + L + L + L + "AC" + F + L + L + "C" + Rep(" ", 21) + "\r\n", "AC", false},
      {"Del after the last character removes nothing", "", 23, false, false, "AB" + kDel + kEnter,
       empty23 + "AB" + L + "B" + F + L + Rep(" ", 21) + "\r\n", "AB", false},
      {"Home, then Right and End", "", 23, false, false,
       "ABC" + kLeft + kHome + kRight + kEnd + "d" + kEnter,
       empty23 + "ABC" + L + Rep(L, 2) + "A" + "BC" + "d" + Rep(" ", 19) + "\r\n", "ABCd", false},
      {"ENTER in the middle keeps the whole text", "", 23, false, false,
       "ABCD" + kLeft + kLeft + kEnter, empty23 + "ABCD" + L + L + "CD" + Rep(" ", 19) + "\r\n",
       "ABCD", false},
      {"ESC after editing puts the old text back", "old", 23, false, false,
       "xy" + kBs + kLeft + "z" + kEsc,
       "old" + Rep(F, 20) + Rep(L, 20) + "xy" + L + F + L + L + "z" + Rep(L, 4) + "old" +
           Rep(" ", 20) + "\r\n",
       "old", true},
      {"ClearFirst, then ESC leaves the text empty", "old", 23, true, false, "ab" + kEsc,
       empty23 + "ab" + Rep(L, 2) + Rep(" ", 23) + "\r\n", "", true},
      {"Tab and other control characters do nothing", "", 23, false, false, "A\tB\x01\n" + kEnter,
       empty23 + "AB" + Rep(" ", 21) + "\r\n", "AB", false},
      {"127 is a character", "", 23, false, false, "\x7F" + kEnter,
       empty23 + "\x7F" + Rep(" ", 22) + "\r\n", "\x7F", false},
      {"Up and Down do nothing, PgUp is a character", "", 23, false, false,
       "A" + kUp + kDown + kPgUp + kEnter, empty23 + "A\xC9" + Rep(" ", 21) + "\r\n", "A\xC9",
       false},
      {"keys at the field's start change nothing", "", 23, false, false,
       kBs + kLeft + kHome + kDel + kRight + kEnd + kEnter, empty23 + Rep(" ", 23) + "\r\n", "",
       false},
      {"UpperCase changes only a-z", "", 5, false, true, "ab1\x84" + kEnter,
       Rep(F, 5) + Rep(L, 5) + "AB1\x84" + " " + "\r\n", "AB1\x84", false},
      {"a text longer than the field is cut", "ABCDE", 3, false, false, kEnter, "ABC\r\n", "ABC",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    InputAborted = !c.aborted;
    EXPECT_EQ(Edit(text, c.max_len, c.keys, c.clear_first, c.upper_case), c.sent);
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(InputAborted, c.aborted);
  }
}

// With the cursor after a full field, a new character replaces the last one again
// and again; the text never grows past the field.
TEST_F(LineEditorTest, FullFieldKeepsReplacingItsLastCharacter) {
  std::string text;
  std::string sent = Edit(text, 2, "abcd" + kEnter);
  EXPECT_EQ(sent, Rep(F, 2) + Rep(L, 2) + "ab" + L + "c" + L + "d" + "\r\n");
  EXPECT_EQ(text, "ad");
}

// Every redraw shows the field as held: codes and macros typed or preset are
// text, never expanded (once "@CLS@" typed into a field cleared the caller's screen).
TEST_F(LineEditorTest, ShowsTheTextExactlyAsHeld) {
  kit::base::DoorInfo.Set(kit::base::di::UserName, "JOE CALLER");
  struct Case {
    const char* name;
    std::string text;
    uint8_t max_len;
    std::string keys;
    std::string sent;
    std::string result;
  } cases[] = {
      {"the first display of a preset text", "@CLS@", 10, kEnter,
       "@CLS@" + Rep(F, 5) + Rep(L, 5) + Rep(" ", 5) + "\r\n", "@CLS@"},
      {"the redraw after a backspace inside", "", 10, "@X1Fab" + kLeft + kBs + kEnter,
       Rep(F, 10) + Rep(L, 10) + "@X1Fab" + L + Rep(L, 5) + "@X1Fb" + Rep(F, 5) + Rep(L, 6) + "b" +
           Rep(" ", 5) + "\r\n",
       "@X1Fb"},
      {"ESC puts a preset macro back as text", "@USERNAME@", 12, "x" + kEsc,
       "@USERNAME@" + Rep(F, 2) + Rep(L, 2) + "x" + Rep(L, 11) + "@USERNAME@" + Rep(" ", 2) +
           "\r\n",
       "@USERNAME@"},
      {"pipe codes", "|04|15", 8, kEnter, "|04|15" + Rep(F, 2) + Rep(L, 2) + Rep(" ", 2) + "\r\n",
       "|04|15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    EXPECT_EQ(Edit(text, c.max_len, c.keys), c.sent);
    EXPECT_EQ(text, c.result);
  }
}

// Any field length the editor takes is safe, none at all included: typing into a
// field of no columns keeps nothing and shows nothing.
TEST_F(LineEditorTest, EveryFieldLengthIsSafe) {
  struct Case {
    uint8_t max_len;
    std::string text, keys, result;
  } cases[] = {
      {0, "", "abc" + kEnter, ""},
      {0, "preset", "abc" + kBs + kDel + kEsc, ""},
      {1, "", "abc" + kEnter, "c"},
      {255, "", "abc" + kEnter, "abc"},
      {255, std::string(300, 'q'), kEnter, std::string(255, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.max_len));
    std::string text = c.text;
    std::string sent = Edit(text, c.max_len, c.keys);
    EXPECT_EQ(text, c.result);
    if (c.max_len == 0) {
      EXPECT_EQ(sent, "\r\n");
    }
  }
}

// Del with the cursor after a full field has nothing to take and sends nothing:
// its redraw once put a fill character in the column past the field (found by
// fuzzing, where that column wrapped to the next row).
TEST_F(LineEditorTest, DelAfterAFullFieldStaysInside) {
  std::string text;
  EXPECT_EQ(Edit(text, 3, "abc" + kDel + kEnter), Rep(F, 3) + Rep(L, 3) + "abc" + "\r\n");
  EXPECT_EQ(text, "abc");
}

// The caller's keys as terminals send them, on each kind of line (the key reader
// decodes them below every layer): DEL is Backspace, the xterm and VT220 editing
// and cursor keys act, and no sequence types its tail into the field. Each case is
// also sent in two pieces cut at every byte, the second arriving while the editor
// waits.
TEST(CallersKeys, EditTheFieldOnEveryLine) {
  const std::string E = "\x1b";
  struct Case {
    const char* name;
    std::string sent;
    std::string result;
    const char* utf8_result = nullptr;  // where a UTF-8 line stores otherwise
  } cases[] = {
      {"DEL is Backspace", "abc\x7F\r", "ab"},
      {"Delete", "abc" + E + "[D" + E + "[D" + E + "[3~\r", "ac"},
      {"Shift+Delete", "abc" + E + "[D" + E + "[3;2~\r", "ab"},
      {"Home as ESC [1~, ESC [H, ESC O H, ESC [7~",
       "abc" + E + "[1~X" + E + "[HY" + E + "OHZ" + E + "[7~W\r", "Wbc"},
      {"End as ESC [4~, ESC [F, ESC O F, ESC [8~, ESC [K",
       "abc" + E + "[H" + E + "[4~d" + E + "[He" + E + "[Ff" + E + "[Hg" + E + "OFh" + E + "[Hi" +
           E + "[8~j" + E + "[Hk" + E + "[Kl\r",
       "kbcdfhjl"},
      {"Left and Right, application mode too",
       "abc" + E + "OD" + E + "[DX" + E + "[H" + E + "OC" + E + "[CY\r", "aXY"},
      {"modifiers are dropped", "abc" + E + "[1;5D" + E + "[1;2DX" + E + "[1;5H" + "Y\r", "YXc"},
      {"Up and Down do nothing", "ab" + E + "[A" + E + "OB" + E + "[1;5Ac\r", "abc"},
      {"Insert, the page keys, F1, F5, back-tab: swallowed",
       "ab" + E + "[2~" + E + "[5~" + E + "[6~" + E + "OP" + E + "[15~" + E + "[Zc\r", "abc"},
      {"a long unknown sequence is swallowed", "ab" + E + "[1;2;3;4;5;6;7;8;9;10;11;12xc\r", "abc"},
      {"ESC and a letter: the ESC is dropped", "a" + E + "b\r", "ab"},
      {"ESC ESC [ D (Alt+Left) is Left", "ab" + E + E + "[DX\r", "aX"},
      {"without UTF-8, the kit's byte rule",
       "ab\xCB"
       "c\r",
       "ac", "abc"},
  };
  enum class Kind { Plain, Telnet, Utf8 };
  for (Kind kind : {Kind::Plain, Kind::Telnet, Kind::Utf8}) {
    for (const Case& c : cases) {
      const std::string& want = kind == Kind::Utf8 && c.utf8_result ? c.utf8_result : c.result;
      for (size_t cut = 0; cut <= c.sent.size(); ++cut) {
        SCOPED_TRACE(std::string(c.name) + ", line " + std::to_string(static_cast<int>(kind)) +
                     ", cut at " + std::to_string(cut));
        testing_support::KitFixture kit;
        kit::serial::SetTelnetLine(kind == Kind::Telnet);
        kit::serial::SetUtf8Line(kind == Kind::Utf8);
        testing_support::OpenRemoteForKeys(kit);
        kit.line.input = c.sent.substr(0, cut);
        std::string rest = c.sent.substr(cut);
        kit.clock.on_wait = [&](long) { kit.line.input += std::exchange(rest, ""); };
        std::string text;
        int code = kit.Run([&] { InputLine(text, 20, true, false, ' '); });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, want);
      }
    }
  }
}

}  // namespace
