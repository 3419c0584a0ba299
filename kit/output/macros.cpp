// Text macros: @NAME@ facts about the caller and the board, time and date.
#include "kit/output/macros.h"

#include <cstdint>
#include <string_view>

#include "kit/base/clock.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/session_info.h"

namespace kit::output {

Text ConferenceName;

namespace {

using base::BoardConfig;
using base::DoorInfo;
using base::Session;
namespace di = base::di;
namespace bc = base::bc;

constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
constexpr const char* kRatioTypes[4] = {"files+bytes", "files only", "bytes only", "disabled"};

// Entries of the board's computer type table that fit before the next field.
constexpr unsigned kComputerTypeEntries =
    (bc::kDisplayDir - bc::kComputerTypes) / bc::kComputerTypeRoom;

// Longest name the scan collects after an "@", its closing "@" included.
constexpr size_t kMaxMacroName = 21;

// BBS.DAT: records of 139 bytes, of which the first holds the board's call counts.
constexpr size_t kBbsRecordSize = 139;
constexpr size_t kTotalCallsOffset = 0;
constexpr size_t kTodayCallsOffset = 17;

Text Word(base::WordField f) { return IntToText(DoorInfo.Get(f)); }
Text SignedWord(base::WordField f) { return IntToText(static_cast<int16_t>(DoorInfo.Get(f))); }
Text Long(base::LongField f) { return IntToText(DoorInfo.Get(f)); }

// Two digits with a leading zero.
void AppendTwoDigits(Text& s, int n) {
  s += static_cast<char>('0' + n / 10 % 10);
  s += static_cast<char>('0' + n % 10);
}

// Reads the first record of BBS.DAT, letting others read but not write it; false
// when the file cannot be opened. A record that cannot be read is a run-time error.
bool ReadBbsRecord(uint8_t (&record)[kBbsRecordSize]) {
  base::SetShareMode(true, false);
  base::DosFile file;
  if (!file.OpenRetry(Session.BBSPath + "BBS.DAT", base::Access::Read, base::kOpenAttempts))
    return false;
  file.CheckedReadExact(record, sizeof record);
  file.CheckedClose();
  return true;
}

// The board's total calls from BBS.DAT, empty when the file cannot be opened.
Text TotalCalls() {
  uint8_t r[kBbsRecordSize];
  if (!ReadBbsRecord(r)) return {};
  uint32_t v = static_cast<uint32_t>(r[kTotalCallsOffset]) | (r[kTotalCallsOffset + 1] << 8) |
               (r[kTotalCallsOffset + 2] << 16) |
               (static_cast<uint32_t>(r[kTotalCallsOffset + 3]) << 24);
  return IntToText(static_cast<int32_t>(v));
}

// The board's calls today from BBS.DAT, empty when the file cannot be opened.
Text TodayCalls() {
  uint8_t r[kBbsRecordSize];
  if (!ReadBbsRecord(r)) return {};
  return IntToText(r[kTodayCallsOffset] | (r[kTodayCallsOffset + 1] << 8));
}

Text RatioType() {
  unsigned t = DoorInfo.Get(di::RatioType);
  return t < 4 ? Text(kRatioTypes[t]) : Text();
}

Text ComputerType() {
  unsigned t = DoorInfo.Get(di::ComputerType);
  if (t >= kComputerTypeEntries) return {};
  return BoardConfig.Get(bc::ComputerTypeName(t));
}

Text ConferenceValue() {
  output::ReadConference(DoorInfo.Get(di::Conference));
  return ConferenceName;
}

Text Baud() { return Session.LocalMode ? Text("Local") : Long(di::Baud); }

Text Cls() {
  ClearScreen();
  return {};
}

struct Macro {
  std::string_view name;  // as looked up: upper case, closing "@" included
  Text (*value)();
};

const Macro kMacros[] = {
    {"USERNAME@", [] { return DoorInfo.Get(di::UserName); }},
    {"LOCATION@", [] { return DoorInfo.Get(di::Location); }},
    {"BOARDNAME@", [] { return BoardConfig.Get(bc::BoardName); }},
    {"SYSOP@", [] { return BoardConfig.Get(bc::SysopName); }},
    {"BBSLOCATION@", [] { return BoardConfig.Get(bc::BoardLocation); }},
    {"KITVERSION@", [] { return Text("2.67"); }},
    {"SECLEVELS@", [] { return Word(di::SecLevel); }},
    {"PHONENR@", [] { return DoorInfo.Get(di::Phone); }},
    {"LASTTIME@", [] { return DoorInfo.Get(di::LastTime); }},
    {"LASTDATE@", [] { return DoorInfo.Get(di::LastDate); }},
    {"LASTCONF@", [] { return Word(di::LastConf); }},
    {"MPOSTED@", [] { return Word(di::MsgsPosted); }},
    {"MRECIVED@", [] { return Word(di::MsgsReceived); }},
    {"UPS@", [] { return Word(di::Uploads); }},
    {"DOWNS@", [] { return Word(di::Downloads); }},
    {"RATIO@", [] { return Word(di::Ratio); }},
    {"RATIOTYPE@", RatioType},
    {"COMPUTERTYPE@", ComputerType},
    {"TIMEDAY@", [] { return Word(di::TimeDay); }},
    {"TOPUPCPS@", [] { return Word(di::TopUpCps); }},
    {"TOPDOWNCPS@", [] { return Word(di::TopDownCps); }},
    {"DOWNBDAY@", [] { return Long(di::DownBytesDay); }},
    {"UPK@", [] { return Long(di::UploadTotal); }},
    {"DOWNK@", [] { return Long(di::DownloadTotal); }},
    {"CONFNAME@", ConferenceValue},
    {"CALLS@", [] { return Word(di::Calls); }},
    {"TIMELEFT@", [] { return SignedWord(di::Minutes); }},
    {"DATE@", [] { return DateText(DateForm::Macro); }},
    {"TIME@", TimeText},
    {"NODENR@", [] { return IntToText(static_cast<int32_t>(base::BbsNodeNumber())); }},
    {"TOTALSCALLS@", TotalCalls},
    {"TODAYCALLS@", TodayCalls},
    {"BAUD@", Baud},
    {"MOREOFF@", [] { return Text(); }},
    {"MOREON@", [] { return Text(); }},
    {"CLS@", Cls},
};

// The macro whose name the text holds right after the "@" at p, or null.
// Sets len to the characters of the name, its closing "@" included.
const Macro* FindMacro(const Text& text, size_t p, size_t& len) {
  // Every name ends with its "@" within the longest name: a text with none there
  // (a colour code) holds no macro, and is not upper-cased to find that out.
  const std::string_view after = std::string_view(text).substr(p + 1, kMaxMacroName);
  const size_t close = after.find('@');
  len = 0;
  if (close == std::string_view::npos) return nullptr;
  char name[kMaxMacroName];
  for (char c : after.substr(0, close + 1)) {
    name[len++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::string_view collected(name, len);
  for (const Macro& m : kMacros) {
    if (collected == m.name) return &m;
  }
  return nullptr;
}

}  // namespace

// Replaces the first "@CLREOL@", then the macros from left to right until a name
// that is not a macro. The scan goes on after each inserted value, so what a
// value holds (a caller's name with an "@") is never taken for a macro.
void ExpandMacros(Text& text) {
  size_t clreol = text.find("@CLREOL@");
  if (clreol != Text::npos) text.replace(clreol, 8, "\x1b[0K");
  size_t from = 0;
  for (;;) {
    size_t p = text.find('@', from);
    if (p == Text::npos) return;
    size_t len = 0;
    const Macro* macro = FindMacro(text, p, len);
    if (macro == nullptr) return;
    Text value = macro->value();
    text.replace(p, len + 1, value);
    Cut(text);
    from = p + value.size();
  }
}

// ExpandMacros on a copy, up to the point where it would put in its first value.
bool HoldsMacro(std::string_view text) {
  Text copy(text);
  size_t clreol = copy.find("@CLREOL@");
  if (clreol != Text::npos) copy.replace(clreol, 8, "\x1b[0K");
  size_t p = copy.find('@');
  size_t len = 0;
  return p != Text::npos && FindMacro(copy, p, len) != nullptr;
}

// The clock time on a 24-hour clock: 9:05:07.
Text TimeText() {
  base::LocalTime t = base::TheClock().Now();
  Text s = IntToText(t.hour);
  s += ':';
  AppendTwoDigits(s, t.minute);
  s += ':';
  AppendTwoDigits(s, t.second);
  return s;
}

// Today's date: "Tuesday March 5, 1996" or, for DATE@, "Tue 1996-03-05".
Text DateText(DateForm form) {
  base::LocalTime t = base::TheClock().Now();
  Text day = kDayNames[t.weekday % 7];
  if (form == DateForm::Long) {
    return day + " " + kMonthNames[(t.month + 11) % 12] + " " + IntToText(t.day) + ", " +
           IntToText(t.year);
  }
  Text s = day.substr(0, 3) + " " + IntToText(t.year) + "-";
  AppendTwoDigits(s, t.month);
  s += '-';
  AppendTwoDigits(s, t.day);
  return s;
}

}  // namespace kit::output
