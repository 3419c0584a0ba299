/*
 * Checks the terminal console from both ends: bytes typed at a terminal must decode into PC keys,
 * and text sent through the local echo must come out as the right terminal output. The decoding
 * tests call DecodeTerminalKey directly on byte strings. The others run a TerminalConsole on the
 * slave side of a pseudo-terminal, while a thread collects from the master side what it sends.
 * Since that output arrives at its own pace, tests poll for an expected state, and those about
 * looks replay the bytes through libvterm and examine its cells. The screen, the emulator and the
 * local console are global, so the fixture sets them up anew before each test.
 */
#include "kit/console/terminal.h"
#include "kit/serial/line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/output/local_screen.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"

#include <vterm.h>

namespace {

using kit::console::DecodeTerminalKey;
using kit::console::DosKey;
using kit::console::Screen;
using kit::console::TerminalConsole;
using kit::output::LocalWrite;

// ---------------------------------------------------------------------------
// Key decoding

struct KeyCase {
  std::string typed;
  std::vector<DosKey> keys;
};

// Short names for the table below; they combine with |, as in A | S for Alt with a capital H.
constexpr uint8_t S = kit::console::kLeftShift, C = kit::console::kCtrl, A = kit::console::kAlt;

// A character key has scan 0, while Ext makes a key with character 0 that is known by its scan
// code alone.
DosKey Ch(uint8_t c) { return DosKey{c, 0, 0}; }
DosKey Ext(uint8_t scan, uint8_t shift = 0) { return DosKey{0, scan, shift}; }

// Decodes a whole buffer as if nothing more would follow: the final true makes a lone ESC count as
// the Escape key instead of the start of a sequence.
std::vector<DosKey> DecodeAll(const std::string& typed) {
  std::vector<DosKey> keys;
  const auto* p = reinterpret_cast<const uint8_t*>(typed.data());
  size_t pos = 0;
  while (pos < typed.size()) {
    kit::console::DecodedKey d = DecodeTerminalKey(p + pos, typed.size() - pos, true);
    // With nothing used, pos would stay where it is and the loop would never end.
    if (d.used == 0) break;
    // Bytes can be used up without giving a key, so pos moves on even when nothing is added.
    if (d.valid) keys.push_back(d.key);
    pos += d.used;
  }
  return keys;
}

// Turns keys into text so that a failed comparison can be read: the up arrow shows as (0,72,0) and
// the letter a as (97,0,0).
std::string Show(const std::vector<DosKey>& keys) {
  std::string s;
  for (const DosKey& k : keys) {
    s += "(" + std::to_string(k.ch) + "," + std::to_string(k.scan) + "," + std::to_string(k.shift) +
         ")";
  }
  return s;
}

TEST(TerminalKeys, SequencesBecomePcKeys) {
  // Some literals are split after \x1b because a hex escape takes in every hex digit that follows,
  // so "\x1bc" would be read as one number. The NUL case uses the counting constructor because a
  // plain "\0" would make an empty string. In sequences such as \x1b[1;5D the second number is one
  // more than the modifier bits: 2 is Shift, 3 is Alt and 5 is Ctrl.
  const std::vector<KeyCase> cases = {
      {"a", {Ch('a')}},
      {"\r", {Ch(13)}},
      {"\x7f", {Ch(8)}},
      {"\x03", {Ch(3)}},
      {std::string(1, '\0'), {Ext(3, C)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(0x48), Ext(0x50), Ext(0x4D), Ext(0x4B)}},
      {"\x1bOA\x1bOD", {Ext(0x48), Ext(0x4B)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F)}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {Ext(0x49), Ext(0x51), Ext(0x52), Ext(0x53)}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E)}},
      {"\x1b[11~\x1b[[A\x1b[[E\x1b[15~", {Ext(0x3B), Ext(0x3B), Ext(0x3F), Ext(0x3F)}},
      {"\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {Ext(0x40), Ext(0x44), Ext(0x85), Ext(0x86)}},
      {"\x1b[1;2A\x1b[1;2B\x1b[1;2C\x1b[1;2D",
       {Ext(0x48, S), Ext(0x50, S), Ext(0x4D, S), Ext(0x4B, S)}},
      {"\x1b[a\x1b[d", {Ext(0x48, S), Ext(0x4B, S)}},
      {"\x1b[1;2P\x1b[15;2~\x1b[24;2~\x1b[Z",
       {Ext(0x54, S), Ext(0x58, S), Ext(0x88, S), Ext(0x0F, S)}},
      {"\x1b[1;5D\x1b[1;5C\x1b[5;5~\x1b[15;5~",
       {Ext(0x73, C), Ext(0x74, C), Ext(0x84, C), Ext(0x62, C)}},
      {"\x1bq\x1bm\x1bH\x1b"
       "c\x1bl",
       {Ext(0x10, A), Ext(0x32, A), Ext(0x23, A | S), Ext(0x2E, A), Ext(0x26, A)}},
      {"\x1b"
       "1\x1b"
       "0\x1b[1;3A\x1b[1;3P",
       {Ext(0x78, A), Ext(0x81, A), Ext(0x98, A), Ext(0x68, A)}},
      {"\x1b", {Ch(27)}},
      {"\x1b\x1b", {Ch(27), Ch(27)}},
      {"\x1b!", {Ch(27), Ch('!')}},
      {"\xc3\xa9\xe2\x96\x88", {Ch(0x82), Ch(0xDB)}},
      {"\xe2\x82\xacx\xffy", {Ch('x'), Ch('y')}},  // no such glyph; not UTF-8
      {"\x1b[200~x\x1b[Iy", {Ch('x'), Ch('y')}},   // sequences that are no key
      {"\x1bOM\x1bOq", {Ch(13), Ch('1')}},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Show(DecodeAll(c.typed)), Show(c.keys))
        << "typed " << testing::PrintToString(c.typed);
  }
}

// The final false says that more bytes may come, and a used count of 0 asks the caller to keep
// what it has. The same lone ESC decodes to key 27 in the table above, where the flag is true. The
// last start is two bytes of a three-byte UTF-8 character.
TEST(TerminalKeys, StartOfASequenceWaitsForItsRest) {
  for (std::string start : {"\x1b", "\x1b[", "\x1b[1;2", "\x1bO", "\x1b[[", "\xe2\x96"}) {
    auto d = DecodeTerminalKey(reinterpret_cast<const uint8_t*>(start.data()), start.size(), false);
    EXPECT_EQ(d.used, 0u) << testing::PrintToString(start);
  }
}

// ---------------------------------------------------------------------------
// The console on a pseudo-terminal, read back through libvterm

// A pty whose master side is read all the time, as a terminal would.
class Pty {
 public:
  Pty(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    // If no pty can be opened both ends are -1; poll skips a negative descriptor, so the reader
    // then just idles until it is stopped.
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) master = slave = -1;
    // Started in the body because reader_ is declared ahead of stop_, mu_ and out_, which the
    // thread uses and which must exist by then.
    reader_ = std::thread([this] { ReadLoop(); });
  }
  // The thread is joined before the descriptors are closed, or it could poll a number that has
  // since been given to something else. The join takes about one poll timeout at most.
  ~Pty() {
    stop_ = true;
    reader_.join();
    close(slave);
    close(master);
  }
  // Bytes written to the master arrive as keyboard input on the slave.
  void Type(const std::string& keys) {
    [[maybe_unused]] ssize_t n = write(master, keys.data(), keys.size());
  }
  // Returns a copy of everything received since the pty was made; nothing is ever removed, so a
  // size taken earlier stays valid as a mark.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }
  // Waits (generously) until the output since `from` satisfies done.
  bool WaitFor(size_t from, const std::function<bool(const std::string&)>& done) {
    // 500 tries of 10 ms give about five seconds before the wait fails.
    for (int i = 0; i < 500; ++i) {
      std::string out = Output();
      // substr throws when its start lies past the end, hence the min.
      if (done(out.substr(std::min(from, out.size())))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int master = -1, slave = -1;

 private:
  void ReadLoop() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master, POLLIN, 0};
      // The 20 ms timeout lets the loop notice stop_ even when the terminal is silent, and reading
      // only after POLLIN keeps read from blocking.
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard<std::mutex> lock(mu_);
          out_.append(buf, static_cast<size_t>(n));
        }
      }
    }
  }
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string out_;
};

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

termios ModesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

// Compares the flag words and control characters field by field; line speeds are left out.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

class TerminalTest : public ::testing::Test {
 protected:
  // The screen and emulator outlive a test, so text, cursor and colours of the one before are
  // cleared before the new console is made.
  TerminalTest() : pty(25, 80) {
    Screen().Reset();
    kit::output::ResetEmulator();
    con = std::make_unique<TerminalConsole>(pty.slave, pty.slave, "xterm-256color");
    kit::console::SetLocal(con.get());
  }
  // The console goes while the pty is still open, and the global is then pointed at the fixture's
  // own console so that it does not keep the address of a destroyed one.
  ~TerminalTest() override {
    con.reset();
    kit::console::SetLocal(&kit.console);
  }

  // Starts painting with a first text and waits until the terminal has it.
  void StartPainting(const std::string& text = "x") {
    LocalWrite(text);
    con->Flush();
    ASSERT_TRUE(con->Painting());
  }

  // Waits until the console has decoded a key.
  bool WaitForKey() {
    for (int i = 0; i < 500; ++i) {
      if (con->KeyWaiting()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The order matters: members are destroyed from the last to the first, so kit outlives the pty
  // and the console.
  testing_support::KitFixture kit;
  Pty pty;
  std::unique_ptr<TerminalConsole> con;
};

TEST_F(TerminalTest, PlainOutputBeforeTheScreenIsUsedGoesStraightOut) {
  con->WritePlain("Usage: here\r\n");
  EXPECT_TRUE(pty.WaitFor(0, [](const std::string& s) { return Contains(s, "Usage: here"); }));
  EXPECT_FALSE(con->Painting());
  EXPECT_EQ(con->KeyboardFd(), -1);
  // This is the switch to the alternate screen. The plain text has already arrived, so a switch
  // sent ahead of it would be in the output by now.
  EXPECT_FALSE(Contains(pty.Output(), "\x1b[?1049h"));
}

TEST_F(TerminalTest, PaintingPutsTheTerminalInRawModeAndRestoreBringsItBack) {
  termios before = ModesOf(pty.slave);
  // Makes sure the terminal starts in line mode; otherwise the checks for a change and its undoing
  // would prove little.
  ASSERT_TRUE(before.c_lflag & ICANON);
  StartPainting();
  termios during = ModesOf(pty.slave);
  // False only if all three flags are off. With ISIG off, Ctrl-C comes in as a byte and raises no
  // signal.
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(con->KeyboardFd(), pty.slave);

  con->WritePlain("No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(Screen().At(2, 1).ch, 'N');  // on the screen while it is painted
  con->Restore();
  EXPECT_TRUE(SameModes(ModesOf(pty.slave), before));
  EXPECT_FALSE(con->Painting());
  EXPECT_EQ(con->KeyboardFd(), -1);
  // After the terminal's own screen is back, the plain line shows there again.
  EXPECT_TRUE(pty.WaitFor(0, [](const std::string& s) {
    // Searches from the last switch back, so a copy of the line painted earlier on the alternate
    // screen does not count.
    size_t back = s.rfind("\x1b[?1049l");
    return back != std::string::npos && Contains(s.substr(back), "No carrier..., Exiting");
  }));

  size_t mark = pty.Output().size();
  con->Restore();  // a second time changes nothing
  LocalWrite("more");
  con->Flush();
  EXPECT_FALSE(con->Painting());
  EXPECT_TRUE(SameModes(ModesOf(pty.slave), before));
  // Absence of output cannot be waited for, so this gives any stray bytes time to reach the reader
  // before the sizes are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pty.Output().size(), mark);
}

TEST_F(TerminalTest, PaintsInBatchesNotPerWrite) {
  StartPainting();
  long first = con->Paints();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) LocalWrite("x");
  con->Flush();
  // Kept as a duration, so that dividing by the paint interval gives a plain number of intervals.
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  // At most one paint per interval while the text flows, and the one of the Flush.
  EXPECT_LE(con->Paints() - first, 2 + ms / TerminalConsole::kPaintInterval);
  EXPECT_EQ(Screen().Row(), 25);  // 2001 characters: a full screen, scrolled once
  // 25 rows of 80 hold 2000 characters; the 2001st, counting the first x, lands in column 1 of the
  // new bottom row and leaves the cursor in column 2.
  EXPECT_EQ(Screen().Col(), 2);
}

TEST_F(TerminalTest, ReadsTheSysopsKeysAsDosBytes) {
  StartPainting();
  pty.Type(
      "\x1b[1;2A"
      "a"
      "\x1bh"
      "\x1bOP"
      "\x7f");
  ASSERT_TRUE(WaitForKey());
  // WaitForKey returns at the first key, while the rest may still be on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the whole burst
  std::vector<std::pair<int, int>> got;
  while (con->KeyWaiting()) {
    int b = con->ReadKeyByte();
    // The flags are read after each byte, so both bytes of an extended key must report the same
    // shift state.
    got.emplace_back(b, con->ShiftFlags());
  }
  // Five keys make eight bytes: Shift-Up, Alt-H and F1 give a 0 and then a scan code, while the
  // letter and Backspace give one byte each.
  std::vector<std::pair<int, int>> want = {{0, S},    {0x48, S}, {'a', 0},  {0, A},
                                           {0x23, A}, {0, 0},    {0x3B, 0}, {8, 0}};
  EXPECT_EQ(got, want);

  // Nothing follows this ESC, so the console has to settle by itself that it is a key and not the
  // start of a sequence.
  pty.Type("\x1b");
  ASSERT_TRUE(WaitForKey());
  EXPECT_EQ(con->ReadKeyByte(), 27);

  pty.Type("zzz");
  ASSERT_TRUE(WaitForKey());
  con->DiscardKeys();
  EXPECT_FALSE(con->KeyWaiting());
}

TEST_F(TerminalTest, BeepRingsTheTerminalBellOncePerBeep) {
  StartPainting();
  size_t mark = pty.Output().size();
  kit::output::LocalBeep();
  LocalWrite("\a");
  con->Flush();
  EXPECT_TRUE(pty.WaitFor(
      mark, [](const std::string& s) { return std::count(s.begin(), s.end(), '\a') == 2; }));
}

TEST_F(TerminalTest, HeadlessWhenTheCallerIsOnStandardInputAndOutput) {
  kit::base::Session.LocalMode = false;
  kit::base::DoorInfo.SetByte(kit::base::di::kComPort, 2);
  setenv("VUDUDA_COM2", "stdio", 1);
  // The port number and its setting must be in place before this call, and the call must come
  // before the first local write, which would otherwise start painting.
  kit::session::NoteCallerLine();  // as start-up does before the line opens
  LocalWrite("caller");
  con->Flush();
  unsetenv("VUDUDA_COM2");
  EXPECT_FALSE(con->Painting());
  EXPECT_EQ(con->KeyboardFd(), -1);
  EXPECT_EQ(Screen().At(1, 1).ch, 'c');  // the screen is kept in memory
}

// A line device on a descriptor of the console's own terminal.
class SameTerminalLine : public kit::serial::LineDevice {
 public:
  explicit SameTerminalLine(int fd) : fd_(fd) {}
  int PollFd() const override { return fd_; }
  long Read(uint8_t*, unsigned long) override { return 0; }
  long Write(const uint8_t*, unsigned long n) override { return static_cast<long>(n); }
  bool Carrier() override { return true; }
  // The descriptor belongs to the Pty, which closes it.
  void Close() override {}

 private:
  int fd_;
};

TEST_F(TerminalTest, HeadlessWhenTheCallersLineIsThisTerminal) {
  int fd = pty.slave;
  // The opener must be set before OpenPort runs; it ignores the port number and hands out a line
  // on the console's own slave descriptor.
  kit::serial::SetDeviceOpener([fd](int) -> std::unique_ptr<kit::serial::LineDevice> {
    return std::make_unique<SameTerminalLine>(fd);
  });
  kit::serial::Port = kit::serial::OpenPort(0, 5000, 5000);
  ASSERT_NE(kit::serial::Port, nullptr);
  kit::base::Session.LocalMode = false;
  kit::session::NoteCallerLine();  // as start-up does once the line is open
  LocalWrite("caller");
  EXPECT_FALSE(con->Painting());
}

// The terminal as a sysop would see it: the pty's output run through libvterm.
class SeenScreen {
 public:
  SeenScreen(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Lets libvterm follow the console's switch to the alternate screen with a separate buffer.
    vterm_screen_enable_altscreen(screen_, 1);
    // Static because libvterm keeps the pointer instead of copying the table. The fourth slot
    // receives terminal property changes; the lambda captures nothing, so it finds its object
    // through the user pointer.
    static const VTermScreenCallbacks callbacks = {nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   [](VTermProp prop, VTermValue* val, void* user) {
                                                     auto* self = static_cast<SeenScreen*>(user);
                                                     if (prop == VTERM_PROP_CURSORVISIBLE)
                                                       self->cursor_visible = val->boolean;
                                                     if (prop == VTERM_PROP_CURSORSHAPE)
                                                       self->cursor_shape = val->number;
                                                     if (prop == VTERM_PROP_CURSORBLINK)
                                                       self->cursor_blink = val->boolean;
                                                     return 1;
                                                   },
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr};
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Comes after the callbacks are set, so the initial cursor properties are reported too.
    vterm_screen_reset(screen_, 1);
  }
  ~SeenScreen() { vterm_free(vt_); }
  // Takes the whole output each time and passes on only the part not yet seen: after 100 bytes, a
  // string of 130 feeds the last 30. Callers must therefore always pass output from the very
  // start, which is why their waits use 0.
  void Feed(const std::string& bytes) {
    if (bytes.size() > fed_) vterm_input_write(vt_, bytes.data() + fed_, bytes.size() - fed_);
    fed_ = bytes.size();
  }
  // Row and column count from 1 here, row first, whereas Screen().At takes the column first;
  // libvterm counts from 0.
  VTermScreenCell Cell(int row, int col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  // Stays in libvterm's count from 0, so \x1b[3;10H shows as row 2, column 9.
  VTermPos Cursor() {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  bool cursor_visible = true, cursor_blink = false;
  int cursor_shape = 0;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  size_t fed_ = 0;
};

// Gives the palette number, or -1 for a colour that is not stored as one.
int Fg(const VTermScreenCell& c) { return VTERM_COLOR_IS_INDEXED(&c.fg) ? c.fg.indexed.idx : -1; }
int Bg(const VTermScreenCell& c) { return VTERM_COLOR_IS_INDEXED(&c.bg) ? c.bg.indexed.idx : -1; }

TEST_F(TerminalTest, PaintsGlyphsColoursAndTheCursor) {
  // Bold with colour 33 gives palette entry 3 + 8 = 11, and 44 gives background 4. The last move
  // parks the cursor away from the text, so its place shows that the cursor is positioned
  // separately.
  StartPainting("\x1b[2J\x1b[1;33;44mHi\xDB\xB0\x1b[0;5;31mB\x1b[0m\x1b[25;79H\x03\x1b[3;10H");
  SeenScreen seen(25, 80);
  EXPECT_TRUE(pty.WaitFor(0, [&](const std::string& s) {
    seen.Feed(s);
    return seen.Cell(1, 5).chars[0] == 'B' && seen.Cursor().row == 2 && seen.Cursor().col == 9 &&
           seen.Cell(25, 79).chars[0] == 0x2665;
  }));
  VTermScreenCell h = seen.Cell(1, 1);
  EXPECT_EQ(h.chars[0], 'H');
  EXPECT_EQ(Fg(h), 11);  // bright yellow
  EXPECT_EQ(Bg(h), 4);   // blue
  EXPECT_EQ(seen.Cell(1, 3).chars[0], 0x2588u);
  EXPECT_EQ(seen.Cell(1, 4).chars[0], 0x2591u);
  VTermScreenCell b = seen.Cell(1, 5);
  EXPECT_EQ(Fg(b), 1);  // red
  EXPECT_EQ(Bg(b), 0);
  EXPECT_TRUE(b.attrs.blink);
  // No text is written to this cell, so it shows the colours that clearing leaves.
  VTermScreenCell grey = seen.Cell(2, 1);
  EXPECT_EQ(Fg(grey), 7);
  EXPECT_EQ(Bg(grey), 0);
}

TEST_F(TerminalTest, ShowsTheCursorShape) {
  StartPainting();
  SeenScreen seen(25, 80);
  struct Step {
    char shape;
    bool visible;
    int vterm_shape;
  } steps[] = {{'B', true, VTERM_PROP_CURSORSHAPE_BLOCK},
               {'U', true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
               {'N', false, VTERM_PROP_CURSORSHAPE_UNDERLINE},
               {'H', true, VTERM_PROP_CURSORSHAPE_BLOCK}};
  // The order counts: N only hides the cursor, so its expected shape is the underline left by U.
  // One SeenScreen serves all steps because it carries on from what it was fed.
  for (const Step& step : steps) {
    kit::output::SetCursorShape(step.shape);
    con->Flush();
    EXPECT_TRUE(pty.WaitFor(0, [&](const std::string& s) {
      seen.Feed(s);
      return seen.cursor_visible == step.visible && seen.cursor_shape == step.vterm_shape;
    })) << step.shape;
  }
  // At the end the terminal's own shape comes back (terminfo's Se) after the last
  // shape the door set.
  con->Restore();
  EXPECT_TRUE(pty.WaitFor(0, [](const std::string& s) {
    // rfind gives npos, the largest value, for a sequence that was never sent, so the comparisons
    // also require that both the block and the underline shape went out earlier.
    size_t reset = s.rfind("\x1b[2 q");
    return reset != std::string::npos && reset > s.rfind("\x1b[1 q") && reset > s.rfind("\x1b[3 q");
  }));
}

TEST_F(TerminalTest, SmallerTerminalShowsWhatFits) {
  winsize ws{};
  ws.ws_row = 20;
  ws.ws_col = 60;
  // The size is changed before painting starts, while the screen in memory keeps its 25 rows of
  // 80.
  ioctl(pty.master, TIOCSWINSZ, &ws);
  StartPainting("top\x1b[25;70Hz");
  SeenScreen seen(20, 60);
  EXPECT_TRUE(pty.WaitFor(0, [&](const std::string& s) {
    seen.Feed(s);
    // The cursor belongs in row 25, which this terminal lacks, so it is held on the last row, 20,
    // or 19 counted from 0.
    return seen.Cell(1, 1).chars[0] == 't' && seen.Cursor().row == 19;
  }));
}

}  // namespace
