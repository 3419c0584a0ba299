// The node's own terminal as the local console: the ncursesw painter of the PC
// screen and the decoder of the sysop's keys.
#include "kit/console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/console/cp437.h"
#include "kit/console/screen.h"

// Last, for the macros of curses.h.
#include "kit/console/curses_library.h"

namespace kit::console {

namespace {

// ---------------------------------------------------------------------------
// The sysop's keys

constexpr uint8_t kEscByte = 0x1B;

// The keys of the cursor block and the F-row, before their modifiers.
enum class Named { F, Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };

// PC scan codes of the cursor block: plain (Shift keeps it), with Ctrl, with Alt.
struct BlockScans {
  uint8_t plain, ctrl, alt;
};
constexpr BlockScans kBlock[] = {
    {0, 0, 0},          {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99},
    {0x4B, 0x73, 0x9B}, {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0},
    {0x51, 0x76, 0xA1}, {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
};

DecodedKey Key(size_t used, DosKey key) { return DecodedKey{used, true, key}; }
DecodedKey Drop(size_t used) { return DecodedKey{used, false, {}}; }
DecodedKey NeedMore() { return DecodedKey{0, false, {}}; }
DecodedKey EscapeAlone() { return Key(1, DosKey{kEscByte, 0, 0}); }

// The shift flags of an xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4, Meta 8).
uint8_t ModifierFlags(int m) {
  if (m < 2) return 0;
  int bits = m - 1;
  uint8_t flags = 0;
  if (bits & 1) flags |= kLeftShift;
  if (bits & (2 | 8)) flags |= kAlt;
  if (bits & 4) flags |= kCtrl;
  return flags;
}

// The PC key for a named key and its modifiers; fn is the F-key number 1..12.
DosKey NamedKey(Named k, int fn, uint8_t flags) {
  if (k != Named::F) {
    const BlockScans& s = kBlock[static_cast<int>(k)];
    return DosKey{0, flags & kCtrl ? s.ctrl : flags & kAlt ? s.alt : s.plain, flags};
  }
  uint8_t scan;
  if (fn <= 10) {
    uint8_t first = flags & kCtrl ? 0x5E : flags & kAlt ? 0x68 : flags & kLeftShift ? 0x54 : 0x3B;
    scan = static_cast<uint8_t>(first + fn - 1);
  } else {
    uint8_t first = flags & kCtrl ? 0x89 : flags & kAlt ? 0x8B : flags & kLeftShift ? 0x87 : 0x85;
    scan = static_cast<uint8_t>(first + fn - 11);
  }
  return DosKey{0, scan, flags};
}

// The scan code of Alt with the key that types c; 0 when the PC has none.
uint8_t AltScan(uint8_t c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  static constexpr struct {
    const char* keys;
    uint8_t first;
  } kRows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C},
               {"123456789", 0x78},  {"0-=", 0x81},       {"[]", 0x1A},
               {";'`", 0x27},        {"\\", 0x2B},        {",./", 0x33}};
  for (const auto& row : kRows) {
    const char* hit = std::strchr(row.keys, c);
    if (c != 0 && hit != nullptr) return static_cast<uint8_t>(row.first + (hit - row.keys));
  }
  return 0;
}

// The key of a VT220-style "ESC [ n ~" sequence.
bool TildeKey(int n, Named& k, int& fn) {
  fn = 0;
  switch (n) {
    case 1:
    case 7:
      k = Named::Home;
      return true;
    case 2:
      k = Named::Ins;
      return true;
    case 3:
      k = Named::Del;
      return true;
    case 4:
    case 8:
      k = Named::End;
      return true;
    case 5:
      k = Named::PgUp;
      return true;
    case 6:
      k = Named::PgDn;
      return true;
    default:
      break;
  }
  static constexpr int kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i) {
    if (kF[i] == n) {
      k = Named::F;
      fn = i + 1;
      return true;
    }
  }
  return false;
}

// The key of a final letter of a CSI or SS3 sequence (cursor keys, Home, End, F1-F4).
bool LetterKey(uint8_t f, Named& k, int& fn) {
  fn = 0;
  switch (f) {
    case 'A':
      k = Named::Up;
      return true;
    case 'B':
      k = Named::Down;
      return true;
    case 'C':
      k = Named::Right;
      return true;
    case 'D':
      k = Named::Left;
      return true;
    case 'H':
      k = Named::Home;
      return true;
    case 'F':
      k = Named::End;
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      k = Named::F;
      fn = f - 'P' + 1;
      return true;
    default:
      return false;
  }
}

// ESC "[" ...: xterm and VT220 keys, rxvt's shifted cursor keys, the Linux console's
// F1-F5 ("ESC [ [ A"). Unknown sequences are dropped whole.
DecodedKey DecodeCsi(const uint8_t* in, size_t n, bool complete) {
  if (n >= 3 && in[2] == '[') {
    if (n < 4) return complete ? EscapeAlone() : NeedMore();
    if (in[3] >= 'A' && in[3] <= 'E') return Key(4, NamedKey(Named::F, in[3] - 'A' + 1, 0));
    return Drop(4);
  }
  int params[2] = {0, 0};
  int index = 0;
  size_t i = 2;
  for (; i < n; ++i) {
    uint8_t c = in[i];
    if (c >= '0' && c <= '9') {
      if (index < 2) params[index] = std::min(params[index] * 10 + (c - '0'), 9999);
    } else if (c == ';') {
      ++index;
    } else if (c < 0x20 || c > 0x3F) {
      break;  // the final byte (or a stray control)
    }
    if (i >= 32) return Drop(i + 1);  // nothing a keyboard sends is this long
  }
  if (i >= n) return complete ? EscapeAlone() : NeedMore();
  uint8_t f = in[i];
  if (f < 0x40 || f > 0x7E) return Drop(i);
  const size_t used = i + 1;
  const uint8_t flags = ModifierFlags(index >= 1 ? params[1] : 1);
  Named k;
  int fn;
  if (f == '~') return TildeKey(params[0], k, fn) ? Key(used, NamedKey(k, fn, flags)) : Drop(used);
  if (f == 'Z') return Key(used, DosKey{0, 0x0F, kLeftShift});
  if (f >= 'a' && f <= 'd') {
    static constexpr Named kShifted[] = {Named::Up, Named::Down, Named::Right, Named::Left};
    return Key(used, NamedKey(kShifted[f - 'a'], 0, kLeftShift));
  }
  return LetterKey(f, k, fn) ? Key(used, NamedKey(k, fn, flags)) : Drop(used);
}

// ESC "O" ...: application-mode cursor keys, F1-F4, the keypad.
DecodedKey DecodeSs3(const uint8_t* in, size_t n, bool complete) {
  size_t i = 2;
  int modifier = 1;
  if (i < n && in[i] >= '0' && in[i] <= '9') modifier = in[i++] - '0';
  if (i >= n) {
    if (!complete) return NeedMore();
    return i == 2 ? Key(2, DosKey{0, AltScan('O'), kAlt | kLeftShift}) : EscapeAlone();
  }
  uint8_t f = in[i];
  const size_t used = i + 1;
  Named k;
  int fn;
  if (LetterKey(f, k, fn)) return Key(used, NamedKey(k, fn, ModifierFlags(modifier)));
  if (f >= 'p' && f <= 'y') return Key(used, DosKey{static_cast<uint8_t>('0' + f - 'p'), 0, 0});
  static constexpr struct {
    uint8_t f, ch;
  } kKeypad[] = {{'M', '\r'}, {'j', '*'}, {'k', '+'}, {'l', ','},
                 {'m', '-'},  {'n', '.'}, {'o', '/'}};
  for (const auto& kp : kKeypad) {
    if (kp.f == f) return Key(used, DosKey{kp.ch, 0, 0});
  }
  return Drop(used);
}

// The code page 437 byte whose glyph is u; 0 when there is none.
uint8_t Cp437FromUnicode(char32_t u) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (Cp437Glyph(static_cast<uint8_t>(b)) == u) return static_cast<uint8_t>(b);
  }
  return 0;
}

// A UTF-8 character typed by the sysop, as its code page 437 byte.
DecodedKey DecodeUtf8(const uint8_t* in, size_t n, bool complete) {
  uint8_t b = in[0];
  size_t len = b >= 0xC2 && b <= 0xDF   ? 2
               : b >= 0xE0 && b <= 0xEF ? 3
               : b >= 0xF0 && b <= 0xF4 ? 4
                                        : 0;
  if (len == 0) return Drop(1);
  if (n < len) return complete ? Drop(1) : NeedMore();
  char32_t u = b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((in[i] & 0xC0) != 0x80) return Drop(i);
    u = (u << 6) | (in[i] & 0x3F);
  }
  uint8_t c = Cp437FromUnicode(u);
  return c != 0 ? Key(len, DosKey{c, 0, 0}) : Drop(len);
}

// ---------------------------------------------------------------------------
// Putting the terminal back when the process dies of a signal

constexpr int kFatalSignals[] = {SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// What the handler needs, made ready while painting starts.
struct Emergency {
  int fd = -1;
  termios modes{};
  bool have_modes = false;
  char seq[512] = {};
  size_t len = 0;
  struct sigaction old[kFatalCount] = {};
};
Emergency emergency;
volatile sig_atomic_t emergency_armed = 0;

// Modes and screen back as they were, then the signal's own end (the handler is
// one-shot, so raising again takes the default action).
void OnFatalSignal(int sig) {
  if (emergency_armed) {
    emergency_armed = 0;
    int saved = errno;
    [[maybe_unused]] ssize_t w = write(emergency.fd, emergency.seq, emergency.len);
    if (emergency.have_modes) tcsetattr(emergency.fd, TCSANOW, &emergency.modes);
    errno = saved;
  }
  raise(sig);
}

// The library's calls, once a console has loaded it for painting.
const curses::Calls* nc = nullptr;

// A terminfo string capability of the current terminal; empty when it has none.
std::string Capability(const char* name) {
  char* s = nc->tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

// The glyphs go out as UTF-8 whatever the locale says.
void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  const char* cs = nl_langinfo(CODESET);
  if (cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0)) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

// PC colour number to curses colour number.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

constexpr size_t kReplayRoom = 64 * 1024;
constexpr int kSequenceWaitMs = 25;

SCREEN* AsScreen(void* p) { return static_cast<SCREEN*>(p); }

}  // namespace

// One key from the start of what the terminal sent.
DecodedKey DecodeTerminalKey(const uint8_t* in, size_t n, bool complete) {
  uint8_t b = in[0];
  if (b == kEscByte) {
    if (n == 1) return complete ? EscapeAlone() : NeedMore();
    if (in[1] == '[') return DecodeCsi(in, n, complete);
    if (in[1] == 'O') return DecodeSs3(in, n, complete);
    uint8_t scan = AltScan(in[1]);
    if (scan == 0) return EscapeAlone();
    uint8_t shift = in[1] >= 'A' && in[1] <= 'Z' ? kAlt | kLeftShift : kAlt;
    return Key(2, DosKey{0, scan, shift});
  }
  if (b == 0x7F) return Key(1, DosKey{8, 0, 0});      // the Backspace key
  if (b == 0x00) return Key(1, DosKey{0, 3, kCtrl});  // Ctrl+@
  if (b < 0x80) return Key(1, DosKey{b, 0, 0});
  return DecodeUtf8(in, n, complete);
}

// ---------------------------------------------------------------------------
// The console

// Nothing is painted yet: plain output goes straight to the terminal.
TerminalConsole::TerminalConsole(int out_fd, int in_fd, const char* term, TextScreen* screen)
    : out_fd_(out_fd),
      in_fd_(in_fd),
      screen_model_(screen != nullptr ? screen : &Screen()),
      term_(term ? term : ""),
      term_given_(term != nullptr),
      plain_(out_fd) {
  keyboard_ = isatty(in_fd_) == 1;
}

// A console that is going away leaves the terminal as it found it.
TerminalConsole::~TerminalConsole() { Restore(); }

// Brings up ncurses on the terminal, or settles for a headless console.
void TerminalConsole::Start() {
  if (isatty(out_fd_) != 1 || CallerLineOn(out_fd_) || CallerLineOn(in_fd_) || !OpenScreen()) {
    state_ = State::Headless;
    return;
  }
  nc->raw();
  nc->noecho();
  nc->nonl();
  nc->meta(*nc->stdscr_window, TRUE);
  nc->intrflush(*nc->stdscr_window, FALSE);
  nc->keypad(*nc->stdscr_window, FALSE);
  nc->leaveok(*nc->stdscr_window, FALSE);
  nc->scrollok(*nc->stdscr_window, FALSE);
  nc->typeahead(-1);  // a key pressed during a paint must not cut the paint short
  SetUpColours();
  for (int b = 0; b < 256; ++b)
    glyph_[b] = static_cast<wchar_t>(Cp437Glyph(static_cast<uint8_t>(b)));
  std::string ss = Capability("Ss");
  if (!ss.empty()) {
    shape_seq_ = ss;
    shape_reset_ = Capability("Se");
    if (shape_reset_.empty()) shape_reset_ = nc->tiparm(ss.c_str(), 0);
  }
  ArmEmergencyRestore();

  state_ = State::Painting;
  lines_ = *nc->lines;
  cols_ = *nc->cols;
  shown_shape_ = 0;
  screen_model_->dirty = ~0u;
  Paint();
}

// ncurses on copies of the terminal's descriptors (keys from /dev/null when there is
// no keyboard); false when the terminal cannot show the screen. A library that
// cannot be loaded is named in one console line.
bool TerminalConsole::OpenScreen() {
  std::string why;
  nc = curses::LoadCalls(why);
  if (nc == nullptr) {
    plain_.WriteLine("Local console not painted: " + why);
    return false;
  }
  auto open_file = [](int fd, const char* mode) -> FILE* {
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) close(fd);
    return f;
  };
  UseUtf8Locale();
  emergency.have_modes = tcgetattr(out_fd_, &emergency.modes) == 0;
  FILE* of = open_file(fcntl(out_fd_, F_DUPFD_CLOEXEC, 3), "w");
  FILE* inf = open_file(
      keyboard_ ? fcntl(in_fd_, F_DUPFD_CLOEXEC, 3) : open("/dev/null", O_RDONLY | O_CLOEXEC), "r");
  SCREEN* scr = of && inf ? nc->newterm(term_given_ ? term_.c_str() : nullptr, of, inf) : nullptr;
  if (scr != nullptr) {
    nc->set_term(scr);
    if (Capability("cup").empty()) {  // without cursor addressing there is no screen
      nc->endwin();
      nc->delscreen(scr);
      scr = nullptr;
    }
  }
  if (scr == nullptr) {
    if (of != nullptr) fclose(of);
    if (inf != nullptr) fclose(inf);
    return false;
  }
  screen_ = scr;
  out_file_ = of;
  in_file_ = inf;
  return true;
}

// Makes ready what the handler of a fatal signal writes, and installs it.
void TerminalConsole::ArmEmergencyRestore() {
  std::string seq = Capability("sgr0") + shape_reset_ + Capability("cnorm") + Capability("rmcup");
  emergency.len = std::min(seq.size(), sizeof emergency.seq);
  std::memcpy(emergency.seq, seq.data(), emergency.len);
  emergency.fd = out_fd_;
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &sa, &emergency.old[i]);
  emergency_armed = 1;
}

// The 16 PC colours as the terminal can show them: 16 colours and 128 pairs, or 8
// colours with bold for the bright ones, or bold and reverse alone.
void TerminalConsole::SetUpColours() {
  if (nc->has_colors() && nc->start_color() == OK) {
    colours16_ = *nc->colors >= 16 && *nc->color_pairs >= 129;
    colours8_ = !colours16_ && *nc->color_pairs >= 65;
  }
  for (int a = 0; a < 256; ++a) {
    int fore = a & 0x0F, back = (a >> 4) & 0x07;
    attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    if (colours16_) {
      pair = static_cast<short>(1 + fore + 16 * back);
      nc->init_pair(pair, static_cast<short>(kCursesColour[fore & 7] + (fore & 8)),
                    kCursesColour[back]);
    } else if (colours8_) {
      pair = static_cast<short>(1 + (fore & 7) + 8 * back);
      nc->init_pair(pair, kCursesColour[fore & 7], kCursesColour[back]);
      if (fore & 8) attrs |= A_BOLD;
    } else {
      if (fore & 8) attrs |= A_BOLD;
      if (back != 0) attrs |= A_REVERSE;
    }
    cell_attr_[a] = static_cast<uint32_t>(attrs);
    cell_pair_[a] = pair;
  }
}

// Follows a change of the terminal's size: ncurses takes the new size and every row
// is painted again. True when the size changed.
bool TerminalConsole::FollowResize() {
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != *nc->lines || ws.ws_col != *nc->cols)) {
    nc->resizeterm(ws.ws_row, ws.ws_col);
  }
  if (*nc->lines == lines_ && *nc->cols == cols_) return false;
  lines_ = *nc->lines;
  cols_ = *nc->cols;
  screen_model_->dirty = ~0u;
  nc->clearok(*nc->curscr_window, TRUE);
  return true;
}

// Brings the terminal up to date with the changed rows, the cursor and its shape;
// what does not fit on a smaller terminal is left out.
void TerminalConsole::Paint() {
  FollowResize();
  TextScreen& s = *screen_model_;
  SoundBells(s);
  const int rows = std::min(TextScreen::kRows, lines_);
  const int cols = std::min(TextScreen::kCols, cols_);
  cchar_t line[TextScreen::kCols];
  for (int r = 1; r <= rows; ++r) {
    if (!(s.dirty & (1u << (r - 1)))) continue;
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = s.At(c + 1, r);
      wchar_t wc[2] = {glyph_[cell.ch], 0};
      nc->setcchar(&line[c], wc, cell_attr_[cell.attr], cell_pair_[cell.attr], nullptr);
    }
    if (nc->wmove(*nc->stdscr_window, r - 1, 0) != ERR)
      nc->wadd_wchnstr(*nc->stdscr_window, line, cols);
  }
  s.dirty = 0;
  const char shape = s.cursor_shape;
  if (shape != shown_shape_) nc->curs_set(CursorVisibility(shape));
  nc->wmove(*nc->stdscr_window, std::min(s.ScreenRow(), rows) - 1, std::min(s.Col(), cols) - 1);
  nc->wnoutrefresh(*nc->stdscr_window);
  nc->doupdate();
  if (shape != shown_shape_) {
    // After the paint, when ncurses has handed all its output over.
    if (shape != 'N' && !shape_seq_.empty())
      WriteRaw(nc->tiparm(shape_seq_.c_str(), shape == 'U' ? 3 : 1));
    shown_shape_ = shape;
  }
  s.cursor_moved = false;
  pending_ = false;
  last_paint_ = std::chrono::steady_clock::now();
  ++paints_;
}

// The PC cursor shapes as the terminal can show them: with a shape sequence, a
// blinking block for "B" and "H" (terminals have no half block) and a blinking
// underline for "U"; without one, ncurses' "very visible" cursor for the blocks.
int TerminalConsole::CursorVisibility(char shape) const {
  if (shape == 'N') return 0;
  return !shape_seq_.empty() || shape == 'U' ? 1 : 2;
}

// Bytes straight to the terminal, past ncurses (its output is all handed over).
void TerminalConsole::WriteRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(out_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The first change starts painting; later ones paint at most once per interval.
void TerminalConsole::ScreenChanged() {
  if (state_ == State::Plain) Start();
  if (state_ != State::Painting) return;
  pending_ = true;
  if (std::chrono::steady_clock::now() - last_paint_ >= kPaintInterval) Paint();
}

// Before a wait: everything that changed, and a new terminal size, shows now.
void TerminalConsole::Flush() {
  if (state_ != State::Painting) return;
  bool resized = FollowResize();
  TextScreen& s = *screen_model_;
  if (pending_ || resized || s.dirty != 0 || s.cursor_moved || s.cursor_shape != shown_shape_)
    Paint();
}

// While painting, plain text goes through the text writer and is kept to be
// written again on the terminal's own screen at the end.
void TerminalConsole::WritePlain(std::string_view text) {
  if (state_ != State::Painting) {
    plain_.WritePlain(text);
    return;
  }
  TextScreen& s = *screen_model_;
  for (unsigned char c : text) s.Put(c);
  if (replay_bytes_ + text.size() <= kReplayRoom) {
    replay_.push_back(PlainOp{false, 0, std::string(text)});
    replay_bytes_ += text.size();
  }
  ScreenChanged();
}

// While painting, the colour of plain text is the screen's attribute.
void TerminalConsole::SetPlainColor(uint8_t attr) {
  if (state_ != State::Painting) {
    plain_.SetPlainColor(attr);
    return;
  }
  screen_model_->attr = attr;
  if (replay_bytes_ < kReplayRoom) replay_.push_back(PlainOp{true, attr, {}});
}

// While painting, clearing for plain output clears the text window.
void TerminalConsole::ClearPlain() {
  if (state_ != State::Painting) {
    plain_.ClearPlain();
    return;
  }
  screen_model_->ClearWindow();
  ScreenChanged();
}

// Keys only while painting: before, the terminal is not in raw mode.
bool TerminalConsole::KeyWaiting() {
  if (state_ != State::Painting || !keyboard_) return false;
  if (key_count_ == 0) ReadInput();
  return key_count_ > 0;
}

// Takes what the terminal has typed and decodes it into the key buffer. A sequence
// whose start came alone gets a moment for the rest before it stands as it is.
void TerminalConsole::ReadInput() {
  uint8_t buf[256];
  size_t n = 0, pos = 0;
  pollfd pfd{in_fd_, POLLIN, 0};
  int timeout = 0;
  for (;;) {
    if (n < sizeof buf) {
      pfd.revents = 0;
      int ready = poll(&pfd, 1, timeout);
      if (ready > 0 && (pfd.revents & POLLIN)) {
        ssize_t r = read(in_fd_, buf + n, sizeof buf - n);
        if (r > 0) {
          n += static_cast<size_t>(r);
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          keyboard_ = false;  // the terminal is gone: no more polling on it
        }
      } else if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        keyboard_ = false;
      }
    }
    bool complete = timeout > 0 || n == sizeof buf || !keyboard_;
    while (pos < n) {
      DecodedKey d = DecodeTerminalKey(buf + pos, n - pos, complete);
      if (d.used == 0) break;
      if (d.valid) QueueKey(d.key);
      pos += d.used;
    }
    if (pos == n) return;
    std::memmove(buf, buf + pos, n - pos);  // the start of a sequence waits for its rest
    n -= pos;
    pos = 0;
    timeout = kSequenceWaitMs;
  }
}

// One key into the buffer: one byte, or 0 and the scan code.
void TerminalConsole::QueueKey(const DosKey& key) {
  int need = key.ch == 0 ? 2 : 1;
  if (key_count_ + need > kKeyRoom) return;
  auto push = [&](uint8_t b) {
    keys_[(key_head_ + key_count_) % kKeyRoom] = QueuedByte{b, key.shift};
    ++key_count_;
  };
  push(key.ch);
  if (key.ch == 0) push(key.scan);
}

// The next byte of the buffer, with the shift flags of its key.
uint8_t TerminalConsole::ReadKeyByte() {
  if (key_count_ == 0 && !KeyWaiting()) return 0;
  QueuedByte q = keys_[key_head_];
  key_head_ = (key_head_ + 1) % kKeyRoom;
  --key_count_;
  last_shift_ = q.shift;
  return q.byte;
}

// The keys typed ahead, decoded or still with the terminal, are thrown away.
void TerminalConsole::DiscardKeys() {
  key_count_ = 0;
  if (state_ == State::Painting && keyboard_) tcflush(in_fd_, TCIFLUSH);
}

int TerminalConsole::KeyboardFd() { return state_ == State::Painting && keyboard_ ? in_fd_ : -1; }

// The terminal's bell, once per sound: a tone sequence rings it at its first tone.
void TerminalConsole::Tone(int hz, int) {
  if (state_ == State::Painting && hz > 0 && !sounding_) nc->beep();
  sounding_ = hz > 0;
}

// Ends painting: cursor shape, modes and screen back as they were, then the plain
// output written meanwhile once more on the terminal's own screen.
void TerminalConsole::Stop() {
  WriteRaw(shape_reset_);
  nc->endwin();
  nc->delscreen(AsScreen(screen_));
  screen_ = nullptr;
  fclose(static_cast<FILE*>(out_file_));
  fclose(static_cast<FILE*>(in_file_));
  out_file_ = in_file_ = nullptr;
  emergency_armed = 0;
  for (int i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &emergency.old[i], nullptr);
  if (emergency.have_modes) tcsetattr(out_fd_, TCSADRAIN, &emergency.modes);  // as found
  for (const PlainOp& op : replay_) {
    if (op.colour) {
      plain_.SetPlainColor(op.attr);
    } else {
      plain_.WritePlain(op.text);
    }
  }
  replay_.clear();
  replay_bytes_ = 0;
}

// At every exit, once: the terminal back as found; no painting after that.
void TerminalConsole::Restore() {
  if (state_ == State::Painting) Stop();
  state_ = State::Finished;
  key_count_ = 0;
  plain_.Restore();
}

}  // namespace kit::console
