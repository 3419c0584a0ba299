// The sysop console: the status bar's pages and the hot keys, chat among them.
#include "kit/sysop/sysop.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/base/time_left.h"
#include "kit/console/console.h"
#include "kit/console/screen.h"
#include "kit/input/keys.h"
#include "kit/input/wait_key.h"
#include "kit/output/local_screen.h"
#include "kit/output/output.h"
#include "kit/output/show_file.h"
#include "kit/serial/telnet.h"
#include "kit/serial/waits.h"

namespace kit::sysop {

namespace {

using base::Session;
using console::Cell;
using console::Local;
using console::Screen;
using console::TextScreen;
using output::IntToText;
namespace di = base::di;

constexpr int kBarRows = 2;
constexpr int kPageTitle = 9;
constexpr int16_t kMaxMinutes = 999;

// The console's state between keys.
struct SysopState {
  uint8_t bar_normal = 0, bar_highlight = 4, bar_background = 15;
  int current_page = kPageTitle;
  int16_t shown_minutes = 0;  // the time left as the bar last drew it
  bool chatting = false;
  std::string top, bottom;  // the rows of the page last drawn, kept for their room
};
SysopState state;

// The bar is shown while the text window leaves the top two rows to it.
bool BarShown() { return Screen().WindowTop() == kBarRows + 1; }

// A PC attribute for the bar: the background as the text mode takes it (no blink).
uint8_t BarAttr(uint8_t fore) {
  return static_cast<uint8_t>(((state.bar_background & 7) << 4) | (fore & 0x0F));
}

// Draws one row of the bar: "^" switches between the normal and the highlight
// colour, the rest is cut or blank-filled to the 80 columns.
void DrawRow(int row, std::string_view text) {
  TextScreen& s = Screen();
  Cell* cells = &s.At(1, row);
  const uint8_t attrs[2] = {BarAttr(state.bar_normal), BarAttr(state.bar_highlight)};
  int high = 0;
  int col = 0;
  for (char c : text) {
    if (c == '^') {
      high ^= 1;
      continue;
    }
    if (col == TextScreen::kCols) break;
    cells[col++] = Cell{static_cast<uint8_t>(c), attrs[high]};
  }
  while (col < TextScreen::kCols) cells[col++] = Cell{' ', attrs[0]};
  s.dirty |= 1u << (row - 1);
}

std::string Str(base::StrField f) { return base::DoorInfo.Get(f); }
std::string Word(base::WordField f) { return IntToText(base::DoorInfo.Get(f)); }
std::string Long(base::LongField f) { return IntToText(base::DoorInfo.Get(f)); }
std::string Megabytes(base::LongField f) {
  return IntToText(static_cast<int32_t>(static_cast<uint32_t>(base::DoorInfo.Get(f)) / 1000000));
}
std::string YesNo(base::FlagField f) { return base::DoorInfo.Get(f) ? "Yes" : "No"; }
std::string Minutes() { return IntToText(base::TimeLeft()); }
std::string Speed() { return Session.LocalMode ? "Local" : Long(di::Baud); }

// The caller's window as the telnet client reported it; empty when not known.
std::string WindowText() {
  const serial::CallerWindow& w = serial::CallerWindowSize();
  if (w.cols == 0 || w.rows == 0) return {};
  return "  ^Screen:^ " + IntToText(w.cols) + "x" + IntToText(w.rows);
}

// The two rows of a page: the caller's facts (1 to 3), the title (9), the help
// (10, and every page without contents of its own).
void PageRows(int page, std::string& top, std::string& bottom) {
  switch (page) {
    case 1:
      top = " ^Name:^ " + Str(di::UserName) + "  ^From:^ " + Str(di::Location);
      bottom = " ^Level:^ " + Word(di::SecLevel) + "  ^Time left:^ " + Minutes() + "  ^Speed:^ " +
               Speed() + "  ^Node:^ " + IntToText(static_cast<int32_t>(base::BbsNodeNumber())) +
               "  ^ANSI:^ " + (Session.AnsiColour ? "Yes" : "No") + "  ^Chat:^ " +
               YesNo(di::ChatRequested);
      return;
    case 2:
      top = " ^Calls:^ " + Word(di::Calls) + "  ^Last:^ " + Str(di::LastDate) + " " +
            Str(di::LastTime) + "  ^First:^ " + Str(di::FirstDate) + "  ^Born:^ " +
            Str(di::BirthDate);
      bottom = " ^Phone:^ " + Str(di::Phone) + "  ^Msgs:^ " + Word(di::MsgsPosted) + "/" +
               Word(di::MsgsReceived) + "  ^VIP:^ " + YesNo(di::Vip) + "  ^Delete:^ " +
               YesNo(di::MarkedDelete) + "  ^Note:^ " + Str(di::SysopComment);
      return;
    case 3:
      top = " ^Up:^ " + Word(di::Uploads) + " (" + Megabytes(di::UploadTotal) + " MB)  ^Down:^ " +
            Word(di::Downloads) + " (" + Megabytes(di::DownloadTotal) + " MB)  ^Credit:^ " +
            Long(di::ByteCredit) + " bytes, " + Word(di::FileCredit) + " files";
      bottom = " ^Week:^ " + Long(di::UpWeek) + "/" + Long(di::DownWeek) + "  ^Month:^ " +
               Long(di::UpMonth) + "/" + Long(di::DownMonth) + "  ^Top CPS:^ " +
               Word(di::TopUpCps) + "/" + Word(di::TopDownCps) + "  ^Locked:^ " +
               Long(di::LockedBaud) + WindowText();
      return;
    case kPageTitle:
      // Drawn at every menu: built in the rows' kept room, without temporaries.
      top.assign(Session.StatusTitle);
      bottom.assign(" ^");
      bottom += base::DoorInfo.Get(di::UserName);
      bottom += "^  Time left: ";
      bottom += Minutes();
      bottom += " min  Speed: ";
      bottom += Speed();
      bottom += "  ^F10^ help";
      return;
    default:
      top =
          " ^F1-F3^ caller  ^F9^ title  ^F10^ help  ^Shift+Up/Dn^ time +/-1  "
          "^Shift+Rt/Lt^ time +/-5";
      bottom =
          " ^Alt+C^ chat  ^Alt+H^ hang up  ^Alt+L^ lock out  ^Alt+Q^ throw out  "
          "^ESC^ ends the chat";
      return;
  }
}

// Adds delta minutes to the caller's time, kept within 0..999.
void AdjustTime(int delta) {
  Session.TimeAllowedMins =
      static_cast<int16_t>(std::clamp(Session.TimeAllowedMins + delta, 0, int{kMaxMinutes}));
  if (BarShown()) ShowStatusBar(state.current_page);
}

// Alt+L: the caller's level drops to 0, the LOCKOUT screen is shown, the line hung up.
[[noreturn]] void LockOut() {
  base::DoorInfo.Set(di::SecLevel, 0);
  base::NoteEnd(base::EndReason::LockOut);
  output::ShowFile(output::DisplayFileName("LOCKOUT"), false);
  input::HangUpAndExit();
}

// Alt+Q: the caller is told and counted down, then the door ends with code 1 and
// leaves the call up.
[[noreturn]] void ThrowOut() {
  base::NoteEnd(base::EndReason::ThrownOut);
  output::NewLine();
  output::WriteLine("The sysop is throwing you out of the door!");
  for (int n = 5; n >= 1; --n) {
    output::WriteText(IntToText(n) + " ");
    serial::DelayMs(1000);
  }
  output::NewLine();
  base::Halt(1);
}

// Alt+C: what either side types is shown to both, until ESC from either side.
void Chat() {
  struct Guard {
    Guard() { state.chatting = true; }
    ~Guard() { state.chatting = false; }
  } guard;
  output::ShowFile(output::DisplayFileName("CHATSTART"), false);
  output::NewLine();
  int side = -1;  // 0 sysop, 1 caller: each side types in its own chat colour
  for (;;) {
    uint8_t k = input::GetKey();
    if (k == input::key::kEsc) break;
    int from = input::RemoteKey ? 1 : 0;
    if (from != side && Session.AnsiColour) {
      output::WriteText(base::BoardConfig.Get(base::bc::ChatColor(from + 1)));
    }
    side = from;
    if (k == input::key::kEnter) {
      output::NewLine();
    } else if (k == input::key::kBackspace) {
      output::WriteText("\b \b");
    } else if (k >= 32) {
      char c = static_cast<char>(k);
      output::WriteText(std::string_view(&c, 1));
    }
  }
  output::NewLine();
  output::ShowFile(output::DisplayFileName("CHATEND"), false);
}

}  // namespace

// Draws a page into the top two rows; the first time, the text window moves down
// below the bar with the cursor keeping its place on the screen.
void ShowStatusBar(int page) {
  TextScreen& s = Screen();
  output::HideCursor();
  if (!BarShown()) s.SetWindow(kBarRows + 1, TextScreen::kRows);
  state.current_page = page;
  state.shown_minutes = base::TimeLeft();
  PageRows(page, state.top, state.bottom);
  DrawRow(1, state.top);
  DrawRow(2, state.bottom);
  output::ShowCursor();
  Local().ScreenChanged();
}

// Redraws the bar when the caller's time left has changed since it was drawn, so
// the minutes shown count down while the door waits.
void UpdateStatusBar() {
  if (BarShown() && base::TimeLeft() != state.shown_minutes) ShowStatusBar(state.current_page);
}

// Gives the two rows back to the text window, blank.
void HideStatusBar() {
  if (!BarShown()) return;
  TextScreen& s = Screen();
  for (int row = 1; row <= kBarRows; ++row) {
    for (int col = 1; col <= TextScreen::kCols; ++col) s.At(col, row) = Cell{' ', 7};
    s.dirty |= 1u << (row - 1);
  }
  s.SetWindow(1, TextScreen::kRows);
  Local().ScreenChanged();
}

// The hot keys: F1-F10 pages, Shift+cursor time, Alt+H, Alt+L, Alt+Q, Alt+C.
bool HandleSysopKey(uint8_t& key) {
  namespace k = input::key;
  bool shift = (Local().ShiftFlags() & 0x03) != 0;
  switch (key) {
    case k::kUp:
      if (!shift) return false;
      AdjustTime(1);
      return true;
    case k::kDown:
      if (!shift) return false;
      AdjustTime(-1);
      return true;
    case k::kRight:
      if (!shift) return false;
      AdjustTime(5);
      return true;
    case k::kLeft:
      if (!shift) return false;
      AdjustTime(-5);
      return true;
    case k::kAltH:
      input::HangUpAndExit();
    case k::kAltL:
      LockOut();
    case k::kAltQ:
      ThrowOut();
    case k::kAltC:
      if (state.chatting) return false;
      Chat();
      return true;
    default:
      if (key >= k::kF1 && key <= k::kF10) {
        ShowStatusBar(key - k::kF1 + 1);
        return true;
      }
      return false;
  }
}

void ResetSysop() { state = SysopState{}; }

void SetStatusBarColors(uint8_t normal, uint8_t highlight, uint8_t background) {
  state.bar_normal = normal;
  state.bar_highlight = highlight;
  state.bar_background = background;
}

}  // namespace kit::sysop
