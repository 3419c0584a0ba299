#include "kit/output/output.h"
#include "kit/serial/line.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/serial/waits.h"
#include "kit/session/session.h"
#include "tests/output/output_fixture.h"
#include "tests/support/env.h"
#include "tests/support/pty.h"

namespace {

using namespace kit::output;
using kit::base::Session;
using output_tests::OutputTest;

const std::string kNoCarrier = "No carrier..., Exiting with error level 99.\r\n";

// The exit code a call ends the process with; 0 when it returns.
int HaltCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const kit::base::HaltRequest& h) {
    return h.code;
  }
  return 0;
}

TEST_F(OutputTest, PrimitivesSendTheirSequences) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"GotoXY(1,1)", [] { GotoXY(1, 1); }, "\x1b[1;1H"},
      {"GotoXY(4,10)", [] { GotoXY(4, 10); }, "\x1b[10;4H"},
      {"GotoXY(31,13)", [] { GotoXY(31, 13); }, "\x1b[13;31H"},
      {"GotoXY(80,255)", [] { GotoXY(80, 255); }, "\x1b[255;80H"},
      {"SetColor(7)", [] { SetColor(7); }, "\x1b[0;37m"},
      {"SetColor(9)", [] { SetColor(9); }, "\x1b[0;1;34m"},
      {"SetColor(14)", [] { SetColor(14); }, "\x1b[0;1;33m"},
      {"SetColor(128)", [] { SetColor(128); }, "\x1b[5;30m"},
      {"SetColor(135)", [] { SetColor(135); }, "\x1b[5;37m"},
      {"SetColor(137)", [] { SetColor(137); }, "\x1b[5;1;34m"},
      {"ClearScreen", [] { ClearScreen(); }, "\x1b[2J\x1b[H"},
      {"SaveCursor", [] { SaveCursor(); }, "\x1b[s"},
      {"RestoreCursor", [] { RestoreCursor(); }, "\x1b[u"},
      {"NewLine", [] { NewLine(); }, "\r\n"},
      {"WriteLine", [] { WriteLine("Hi"); }, "Hi\r\n"},
      {"WriteText empty", [] { WriteText(""); }, ""},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(Sent(), c.expected) << c.name;
  }
}

// A clear screen homes the cursor on every kind of line and on the local screen
// (terminals of today leave the cursor where it was on ESC [2J alone), sent alone
// or as part of a composed screen.
TEST(ClearScreenTest, HomesTheCursorOnEveryLine) {
  enum class Kind { Plain, Telnet, Utf8 };
  for (Kind kind : {Kind::Plain, Kind::Telnet, Kind::Utf8}) {
    for (bool composed : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (composed ? " composed" : ""));
      testing_support::KitFixture kit;
      kit::serial::SetTelnetLine(kind == Kind::Telnet);
      kit::serial::SetUtf8Line(kind == Kind::Utf8);
      kit.OpenRemote();
      kit::serial::PushOutput(kit::serial::Port);
      kit.line.output.clear();  // the telnet layer's opening offers
      GotoXY(10, 5);
      if (composed) {
        ComposedText t;
        t.AddClearScreen();
        t.AddText("\xC9");
        t.Write();
      } else {
        ClearScreen();
        WriteText("\xC9");
      }
      kit::serial::PushOutput(kit::serial::Port);
      const std::string frame = kind == Kind::Utf8 ? "\u2554" : "\xC9";
      EXPECT_EQ(kit.line.output, "\x1b[5;10H\x1b[2J\x1b[H" + frame);
      EXPECT_EQ(kit::console::Screen().At(1, 1).ch, 0xC9);
      EXPECT_EQ(kit::console::Screen().Col(), 2);
      EXPECT_EQ(kit::console::Screen().Row(), 1);
    }
  }
}

TEST_F(OutputTest, WithoutAnsiColourOnlySetColorIsSilent) {
  Session.AnsiColour = false;
  SetColor(9);
  EXPECT_EQ(Sent(), "");
  ClearScreen();
  GotoXY(4, 10);
  SaveCursor();
  RestoreCursor();
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[H\x1b[10;4H\x1b[s\x1b[u");
  // Not even the carrier test happens.
  kit.line.carrier = false;
  EXPECT_EQ(HaltCode([] { SetColor(9); }), 0);
  EXPECT_EQ(kit.console.plain.find("No carrier"), std::string::npos);
}

TEST(OutputHelpers, SequencesAndNumbers) {
  EXPECT_EQ(ColorSequence(7), "\x1b[0;37");
  EXPECT_EQ(ColorSequence(14), "\x1b[0;1;33");
  EXPECT_EQ(ColorSequence(128), "\x1b[5;30");
  EXPECT_EQ(ColorSequence(137), "\x1b[5;1;34");
  EXPECT_EQ(BackgroundSequence(1), "\x1b[44");
  EXPECT_EQ(BackgroundSequence(4), "\x1b[41");
  EXPECT_EQ(BackgroundSequence(0), "\x1b[40");

  struct Case {
    int32_t value;
    uint8_t width;
    const char* expected;
  } cases[] = {
      {-5, 0, "-5"},
      {7, 3, "  7"},
      {0, 0, "0"},
      {12345, 3, "12345"},
      {-12, 4, " -12"},
      {65535, 0, "65535"},
      {INT32_MIN, 0, "-2147483648"},
      {INT32_MAX, 0, "2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToText(c.value, c.width), c.expected) << c.value;
}

// The line end comes after the code steps and is cut with the rest.
TEST_F(OutputTest, WriteLineCutsTheLineEndAt255) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(253, 'a'), std::string(253, 'a') + "\r\n"},
      {std::string(254, 'a'), std::string(254, 'a') + "\r"},
      {std::string(255, 'a'), std::string(255, 'a')},
      // 3 code characters become 7: 254 after expansion.
      {"|07" + std::string(247, 'a'), "\x1b[0;37m" + std::string(247, 'a') + "\r"},
  };
  for (const Case& c : cases) {
    WriteLine(c.text);
    EXPECT_EQ(Sent(), c.expected) << c.text.size();
  }
}

TEST_F(OutputTest, QuietModeRemovesBells) {
  WriteText("A\aB");
  EXPECT_EQ(Sent(), "A\aB");
  Session.QuietMode = true;
  WriteText("A\aB\a");
  WriteLine("\a");
  EXPECT_EQ(Sent(), "AB\r\n");
}

// Short texts are looked at byte by byte, longer ones searched: a code is found at
// either end of both.
TEST_F(OutputTest, CodesAreFoundAtEitherEndOfShortAndLongTexts) {
  Session.QuietMode = true;
  struct Code {
    std::string text, sent;
  } codes[] = {{"|07", "\x1b[0;37m"}, {"@X07", "\x1b[0m\x1b[0;37m"}, {"\a", ""}};
  for (const Code& code : codes) {
    for (size_t len : {size_t{1}, size_t{16}, size_t{17}, size_t{80}}) {
      const std::string pad(len - std::min(len, code.text.size()), '.');
      WriteText(code.text + pad);
      EXPECT_EQ(Sent(), code.sent + pad) << code.text << " first, length " << len;
      WriteText(pad + code.text);
      EXPECT_EQ(Sent(), pad + code.sent) << code.text << " last, length " << len;
    }
  }
}

// A composed text sends, in one piece, exactly what its pieces would send one by
// one, under every setting of the code steps; a macro goes out in its place.
TEST_F(OutputTest, AComposedTextSendsWhatItsPiecesWouldSend) {
  const std::string long_text = "|14" + std::string(300, 'x');
  const std::string near_full = std::string(254, 'a');
  struct Piece {
    std::function<void()> alone;
    std::function<void(ComposedText&)> composed;
  };
  auto text = [](std::string t) {
    return Piece{[t] { WriteText(t); }, [t](ComposedText& c) { c.AddText(t); }};
  };
  auto line = [](std::string t) {
    return Piece{[t] { WriteLine(t); }, [t](ComposedText& c) { c.AddLine(t); }};
  };
  const std::vector<Piece> pieces = {
      {[] { ClearScreen(); }, [](ComposedText& c) { c.AddClearScreen(); }},
      line(""),
      {[] { SetColor(137); }, [](ComposedText& c) { c.AddColor(137); }},
      text("plain |"),
      text("|07pipe @X1Fat\a bell @CLREOL@ end"),
      text("@KITVERSION@ and @X0E"),
      text("before @CLS@ after"),
      text(long_text),
      line(near_full),
      line("|15" + near_full),
      line("\a@X07"),
      {[] { NewLine(); }, [](ComposedText& c) { c.AddNewLine(); }},
      {[] { GotoXY(80, 255); }, [](ComposedText& c) { c.AddGotoXY(80, 255); }},
      {[] { SetColor(9); }, [](ComposedText& c) { c.AddColor(9); }},
  };
  for (int setting = 0; setting < 32; ++setting) {
    Session.AnsiColour = setting & 1;
    Session.QuietMode = setting & 2;
    Session.PipeCodes = setting & 4;
    Session.AtCodes = setting & 8;
    Session.TextMacros = setting & 16;
    for (const Piece& p : pieces) p.alone();
    const std::string alone = Sent();
    ComposedText composed;
    for (const Piece& p : pieces) p.composed(composed);
    composed.Write();
    EXPECT_EQ(Sent(), alone) << "setting " << setting;
  }
}

// More than the composed text holds goes out in order; its one carrier test ends the
// session before anything of it goes anywhere.
TEST_F(OutputTest, AComposedTextOverflowsInOrderAndTestsTheCarrierOnce) {
  ComposedText big;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string piece = std::to_string(i) + std::string(200, 'a' + i % 26);
    big.AddText(piece);
    expected += piece;
  }
  big.Write();
  EXPECT_EQ(Sent(), expected);

  kit.line.carrier = false;
  ComposedText lost;
  lost.AddText("gone");
  lost.AddColor(7);
  EXPECT_EQ(kit.console.plain, "");
  EXPECT_EQ(HaltCode([&] { lost.Write(); }), 99);
  EXPECT_EQ(kit.console.plain, kNoCarrier);
  EXPECT_EQ(kit::serial::QueuedOutput(kit::serial::Port), 0);
}

TEST_F(OutputTest, CallerTextIsNotChanged) {
  std::string text = "|07@X1F@KITVERSION@\a";
  Session.QuietMode = true;
  WriteText(text);
  WriteLine(text);
  EXPECT_EQ(text, "|07@X1F@KITVERSION@\a");
}

TEST_F(OutputTest, LocalModeSendsNothing) {
  Session.LocalMode = true;
  WriteText("Hello");
  WriteLine("@X1FHello");
  ClearScreen();
  EXPECT_EQ(Sent(), "");
}

// A dropped carrier ends the session before anything of the text goes anywhere,
// also for an empty text.
TEST_F(OutputTest, LostCarrierEndsWith99BeforeTheText) {
  const std::function<void()> calls[] = {
      [] { WriteText("Hello"); }, [] { WriteText(""); }, [] { WriteLine("Hello"); },
      [] { NewLine(); },          [] { GotoXY(1, 1); },  [] { SetColor(7); },
  };
  for (const auto& call : calls) {
    kit.console.plain.clear();
    kit.line.carrier = false;
    EXPECT_EQ(HaltCode(call), 99);
    EXPECT_EQ(kit.console.plain, kNoCarrier);
    EXPECT_EQ(kit::serial::QueuedOutput(kit::serial::Port), 0);
  }
  // As a program: the exit procedures run and the code is 99.
  bool exit_proc_ran = false;
  int code = kit.Run([&] {
    kit::base::ChainExitProc([&] { exit_proc_ran = true; });
    kit.OpenRemote();
    WriteText("Hello");
  });
  EXPECT_EQ(code, 99);
  EXPECT_TRUE(exit_proc_ran);
}

// On a line that tells a hang-up only through its calls (a pty, a socket), texts
// queue without asking it again; the hand-over before the next wait finds the caller
// gone, and the next text ends the session.
TEST_F(OutputTest, AKeptCarrierIsLostAtTheNextHandOver) {
  kit::serial::CloseSessionLine();
  kit.line = {};
  kit.line.carrier_kept = true;
  kit.OpenRemote();
  WriteText("Hello");
  kit.line.carrier = false;
  SetColor(7);
  WriteText(" there");
  EXPECT_EQ(kit.console.plain, "");
  kit::serial::GiveUpTimeSlice();
  EXPECT_EQ(HaltCode([] { WriteText("!"); }), 99);
  EXPECT_EQ(kit.console.plain, kNoCarrier);
  EXPECT_EQ(kit.line.output, "");
}

TEST_F(OutputTest, WithoutCarrierCheckADroppedCarrierGoesUnnoticed) {
  Session.CarrierCheck = false;
  kit.line.carrier = false;
  EXPECT_EQ(HaltCode([] { WriteText("Hello"); }), 0);
  EXPECT_EQ(kit.console.plain.find("No carrier"), std::string::npos);
}

// The bytes of a sequence of calls reach the line in order, and no call hands
// them over in more than one write, also when they overflow the 5000-byte queue.
TEST_F(OutputTest, OutputLeavesInAtMostOneWritePerCall) {
  std::string expected;
  auto call = [&](const std::function<void()>& f) {
    long before = kit.line.write_calls;
    f();
    EXPECT_LE(kit.line.write_calls - before, 1);
  };
  for (int i = 0; i < 30; ++i) {
    const std::string body(200, static_cast<char>('a' + i % 26));
    call([&] { WriteText("@X1F" + body); });
    call([&] { GotoXY(static_cast<uint8_t>(i + 1), 2); });
    call([&] { WriteLine("|15end"); });
    expected += "\x1b[0;1;44m" + body;
    expected += "\x1b[2;" + std::to_string(i + 1) + "H";
    expected += "\x1b[0;1;37mend\r\n";
  }
  EXPECT_GT(expected.size(), 5000u);
  EXPECT_GE(kit.line.write_calls, 1) << "the full queue was handed over";
  EXPECT_EQ(Sent(), expected);
}

// The same kind of sequence over a real pty opened by the host's line layer: the
// caller reads exactly the concatenation, control and high bytes included.
TEST(OutputOnAPty, TheCallerReadsExactlyTheConcatenation) {
  testing_support::KitFixture kit;
  testing_support::PtyPair pty;
  testing_support::ScopedEnv env("VUDUDA_COM1", pty.slave_name());
  kit::serial::SetDeviceOpener(nullptr);  // the host's own devices
  kit.OpenRemote();
  ASSERT_NE(kit::serial::Port, nullptr);
  kit::base::Session.AnsiColour = true;
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    const std::string odd_bytes = std::string(1, '\0') + "\x1a\xff";
    WriteText("@X1F" + odd_bytes + "|07" + std::to_string(i));
    GotoXY(static_cast<uint8_t>(i + 1), 3);
    SetColor(static_cast<uint8_t>(i + 8));
    WriteLine("line");
    ClearScreen();
    expected += "\x1b[0;1;44m" + odd_bytes + "\x1b[0;37m" + std::to_string(i);
    expected += "\x1b[3;" + std::to_string(i + 1) + "H";
    expected += ColorSequence(static_cast<uint8_t>(i + 8)) + "m";
    expected += "line\r\n\x1b[2J\x1b[H";
  }
  kit::serial::DrainOutput(kit::serial::Port, 182);
  EXPECT_EQ(testing_support::ReadBytes(pty.master(), expected.size()), expected);
}

// A line that takes nothing: the wait ends the session after a minute without
// progress, or at once when the carrier goes; a line that moves again in time
// loses nothing.
TEST_F(OutputTest, SendWaitsOnAStuckLineAtMostAMinute) {
  // The time of day on the fake clock, in milliseconds.
  auto ClockMs = [this] {
    const auto& t = kit.clock.now;
    return ((t.hour * 60L + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10L;
  };
  const std::string block(250, 'x');
  struct Case {
    const char* name;
    long resume_ms;  // the line takes output again after this wait; -1 never
    long drop_ms;    // the carrier drops after this wait; -1 never
    int code;
    long min_ms, max_ms;
  } cases[] = {
      {"stuck for good", -1, -1, 99, 60000, 61000},
      {"carrier drops while waiting", -1, 5000, 99, 5000, 5200},
      {"moves again after 59 s", 59000, -1, 0, 59000, 59200},
  };
  for (const Case& c : cases) {
    kit::serial::ClosePort(kit::serial::Port);
    kit.OpenRemote();
    kit.line = {};
    kit.line.accept = 0;
    kit.console.plain.clear();
    const long start = ClockMs();
    kit.clock.on_wait = [&](long) {
      if (c.resume_ms >= 0 && ClockMs() - start >= c.resume_ms) kit.line.accept = -1;
      if (c.drop_ms >= 0 && ClockMs() - start >= c.drop_ms) kit.line.carrier = false;
    };
    int code = HaltCode([&] {
      for (int i = 0; i < 21; ++i) WriteText(block);  // 5250 bytes: 250 over the queue
      WriteText("");
    });
    kit.clock.on_wait = nullptr;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_GE(ClockMs() - start, c.min_ms) << c.name;
    EXPECT_LE(ClockMs() - start, c.max_ms) << c.name;
    if (c.code == 99) {
      EXPECT_TRUE(kit.console.plain.ends_with(kNoCarrier)) << c.name;
    } else {
      EXPECT_EQ(Sent(), std::string(21 * 250, 'x')) << c.name;
    }
  }
}

}  // namespace
