// The UTF-8 layer byte by byte: code page 437 out as UTF-8, UTF-8 in as code page
// 437, and an xterm's keys reaching the key reader as the kit's keys.
#include "kit/serial/utf8_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "kit/base/session_info.h"
#include "kit/console/cp437.h"
#include "kit/input/keys.h"
#include "kit/input/line_editor.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "tests/support/fakes.h"

namespace {

using kit::serial::ByteSink;
using kit::serial::Utf8Decoder;
using kit::serial::Utf8Encoder;

// The machine keeps its state between calls, so a second FeedAll on the same one carries on in
// mid-sequence. Each byte gets a fresh buffer of kMaxOut, the room one Feed may need; bytes still
// held at the end are not in the result.
template <class Machine>
std::string FeedAll(Machine& m, const std::string& in) {
  std::string out;
  for (char c : in) {
    uint8_t buf[Machine::kMaxOut];
    ByteSink sink{buf, sizeof buf, 0};
    m.Feed(static_cast<uint8_t>(c), sink);
    out.append(reinterpret_cast<char*>(buf), sink.len);
  }
  return out;
}

TEST(Utf8Encoder, Output) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ASCII", "Cmnd: [ ]", "Cmnd: [ ]"},
      {"box", "\xC9\xCD\xBB\xB3\xFA", "\u2554\u2550\u2557\u2502\u00B7"},
      {"accents", "\x84\x82\xE1", "\u00E4\u00E9\u00DF"},
      {"controls stay controls", "\r\n\a\b\x01\x7F", "\r\n\a\b\x01\x7F"},
      {"colour sequence", "\x1b[0;1;36m\xB0", "\x1b[0;1;36m\u2591"},
      {"a clear screen passes as it is", "\x1b[2J", "\x1b[2J"},
      {"other erases too", "\x1b[J\x1b[0J\x1b[12J\x1b[2K", "\x1b[J\x1b[0J\x1b[12J\x1b[2K"},
      {"cursor moves", "\x1b[13;31H\x1b[1D\x1b[s\x1b[u", "\x1b[13;31H\x1b[1D\x1b[s\x1b[u"},
      {"two-byte escape",
       "\x1b"
       "7\xDB",
       "\x1b"
       "7\u2588"},
      {"a broken sequence ends at a high byte", "\x1b[2\xC4", "\x1b[2\u2500"},
  };
  for (const Case& c : cases) {
    Utf8Encoder e;
    EXPECT_EQ(FeedAll(e, c.in), c.out) << c.name;
  }
}

// A std::string rather than a literal, so that + joins it to the literals around it.
const std::string kEsc = "\x1b";

TEST(Utf8Decoder, Input) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ASCII", "abc\r", "abc\r"},
      {"e acute", "\xC3\xA9", "\x82"},
      {"box and dot", "\u2554\u00B7", "\xC9\xFA"},
      {"not in the code page", "\u20AC\U0001F600x", "??x"},
      {"the PC's control glyphs are not controls", "\u263A\u2302", "??"},
      {"DEL passes to the key reader", "ab\x7F", "ab\x7F"},
      {"cut short",
       "\xC3"
       "a\xE2\x94"
       "b",
       "ab"},
      {"stray continuation and bad leads", "\x80\xBF\xC0\xC1\xF5\xFFz", "z"},
      {"overlong", "\xC0\x80\xE0\x80\xAF\xF0\x80\x80\x80", ""},
      {"surrogate", "\xED\xA0\x80", ""},
      {"key sequences pass as they came",
       kEsc + "[3~" + kEsc + "OA" + kEsc + "[1;5C" + kEsc + "x" + kEsc,
       kEsc + "[3~" + kEsc + "OA" + kEsc + "[1;5C" + kEsc + "x" + kEsc},
      {"a character inside a sequence", kEsc + "[1\xC3\xA9", kEsc + "[1\x82"},
      {"box drawing", "\u2566\u2550\u255F\u2559\u2568", "\xCB\xCD\xC7\xD3\xD0"},
  };
  for (const Case& c : cases) {
    Utf8Decoder d;
    EXPECT_EQ(FeedAll(d, c.in), c.out) << c.name;
  }
}

// Fed in two pieces cut at every boundary, both machines give what the whole
// gives (a machine fed one byte at a time is the finest cut of all).
TEST(Utf8Machines, SplitAtEveryBoundary) {
  const std::string out_stream = "\x1b[2J\x1b[H\xC9\xCD\x1b[0;36m\xFA\x1b[2J";
  const std::string in_stream =
      "\xC3\xA9" + kEsc + "[3~\xE2\x95\x94" + kEsc + "OA\x7F" + kEsc + "[1;5C\xF0\x9F\x98\x80";
  for (const std::string* stream : {&out_stream, &in_stream}) {
    for (size_t cut = 0; cut <= stream->size(); ++cut) {
      Utf8Encoder e1, e2;
      Utf8Decoder d1, d2;
      bool out = stream == &out_stream;
      std::string whole = out ? FeedAll(e1, *stream) : FeedAll(d1, *stream);
      std::string a = stream->substr(0, cut), b = stream->substr(cut);
      std::string pieces = out ? FeedAll(e2, a) : FeedAll(d2, a);
      pieces += out ? FeedAll(e2, b) : FeedAll(d2, b);
      EXPECT_EQ(pieces, whole) << cut;
    }
  }
}

class Utf8Line : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::serial::SetUtf8Line(true);
    testing_support::OpenRemoteForKeys(kit);
  }
  testing_support::KitFixture kit;
};

// Output through a line that takes one byte per write still arrives whole.
TEST_F(Utf8Line, OutputThroughTheLine) {
  kit.line.accept = 1;
  for (char c : std::string("\x1b[2J\xC9\xBB")) {
    kit::serial::PutChar(kit::serial::Port, static_cast<uint8_t>(c));
  }
  kit::serial::DrainOutput(kit::serial::Port, 18);
  EXPECT_EQ(kit.line.output, "\x1b[2J\u2554\u2557");
}

// A whole queue of output leaves in one write to the host, however much the layers
// make of it: a second write would wait on the client's acknowledgement of the
// first on a socket with Nagle's rule.
TEST(Utf8Layers, AScreenLeavesInOneWrite) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet and UTF-8" : "UTF-8");
    testing_support::KitFixture kit;
    kit::serial::SetTelnetLine(telnet);
    kit::serial::SetUtf8Line(true);
    kit.OpenRemote();
    kit::serial::PushOutput(kit::serial::Port);
    kit.line.output.clear();
    kit.line.write_calls = 0;
    const std::string screen(5000, '\xCD');  // the port's whole queue, 3 bytes each in UTF-8
    ASSERT_TRUE(kit::serial::PutAllChars(
        kit::serial::Port, reinterpret_cast<const uint8_t*>(screen.data()), screen.size()));
    kit::serial::PushOutput(kit::serial::Port);
    EXPECT_EQ(kit.line.write_calls, 1);
    EXPECT_EQ(kit.line.output.size(), 3 * screen.size());
    EXPECT_EQ(kit::serial::QueuedOutput(kit::serial::Port), 0);
  }
}

// The xterm's keys reach GetKey as the kit's keys; a lone ESC is still ESC; a
// character is a character even where its code is a key's.
TEST_F(Utf8Line, KeysThroughGetKey) {
  using namespace kit::input;
  struct Case {
    std::string sent;
    uint8_t key;
    bool character = false;
  } cases[] = {
      {kEsc + "[3~", key::kDel},    {kEsc + "[1~", key::kHome},  {kEsc + "[H", key::kHome},
      {kEsc + "[4~", key::kEnd},    {kEsc + "[F", key::kEnd},    {kEsc + "OA", key::kUp},
      {kEsc + "OB", key::kDown},    {kEsc + "OC", key::kRight},  {kEsc + "OD", key::kLeft},
      {"\x7F", key::kBackspace},    {"\xC3\xA9", 0x82, true},    {kEsc, key::kEsc},
      {"\u2566", key::kLeft, true}, {"\u2559", key::kDel, true},
  };
  for (const Case& c : cases) {
    kit.line.input = c.sent;
    EXPECT_EQ(GetKey(), c.key) << c.sent.substr(1);
    EXPECT_EQ(CharacterKey, c.character) << c.sent.substr(1);
    EXPECT_FALSE(kit::serial::CharReady(kit::serial::Port)) << c.sent.substr(1);
  }
}

// Discarding the input throws away what the layer decoded and has not handed on.
TEST(Utf8Device, DiscardInputTakesTheDecodedBytes) {
  // Declared before the device, so that it is destroyed after it: the fake line inside the device
  // is given its address.
  testing_support::FakeLine::State line;
  line.input = "abc";
  kit::serial::Utf8Device dev(std::make_unique<testing_support::FakeLine>(&line));
  uint8_t b = 0;
  EXPECT_EQ(dev.Read(&b, 1), 1);
  EXPECT_EQ(b, 'a');
  dev.DiscardInput();
  EXPECT_EQ(dev.Read(&b, 1), 0);
}

// Typed text with a UTF-8 letter, a DEL and the End key, as the field stores it.
TEST_F(Utf8Line, EditedInCodePage437) {
  // Step by step: DEL takes off the e and leaves Ren and 82, Home and X overwrite the R, End goes
  // back behind the 82, and the ! is added there.
  kit.line.input =
      "Ren\xC3\xA9"
      "e\x7F" +
      kEsc + "[1~X" + kEsc + "[4~!\r";
  std::string text;
  kit::input::InputLine(text, 20, true, false, ' ');
  EXPECT_EQ(text, "Xen\x82!");
}

// The box-drawing characters whose code page 437 bytes are the edit keys' codes
// (0xC7-0xD3) are stored as typed, and so is the example of the report.
TEST_F(Utf8Line, BoxDrawingStoredAsTyped) {
  struct Case {
    std::string typed, stored;
  } cases[] = {
      {"ab\u2566c\u2550d\r",
       "ab\xCB"
       "c\xCD"
       "d"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int b = 0xC7; b <= 0xD3; ++b) {
    char glyph[4];
    int n = kit::console::Cp437GlyphUtf8(static_cast<uint8_t>(b), glyph);
    all.push_back({"x" + std::string(glyph, static_cast<size_t>(n)) + "y\r",
                   "x" + std::string(1, static_cast<char>(b)) + "y"});
  }
  for (const Case& c : all) {
    kit.line.input = c.typed;
    std::string text;
    kit::input::InputLine(text, 20, true, false, ' ');
    EXPECT_EQ(text, c.stored) << c.typed;
  }
}

}  // namespace
