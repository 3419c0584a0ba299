#include "kit/output/macros.h"

#include <cstdint>

#include "kit/base/clock.h"
#include "kit/session/dropfiles.h"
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
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
constexpr const char* kRatioTypes[4] = {"files+bytes", "files only", "bytes only", "disabled"};

// Entries of the board's computer type table that fit before the next field.
constexpr unsigned kComputerTypeEntries = (bc::kDisplayDir - bc::kComputerTypes) / bc::kComputerTypeRoom;

// Longest name the scan collects after an "@", its closing "@" included.
constexpr size_t kMaxMacroName = 21;

// BBS.DAT: records of 139 bytes, of which the first holds the board's call counts.
constexpr size_t kBbsRecordSize = 139;
constexpr size_t kTotalCallsOffset = 0;
constexpr size_t kTodayCallsOffset = 17;

Text Word(size_t off) { return IntToText(DoorInfo.Word(off)); }
Text SignedWord(size_t off) { return IntToText(static_cast<int16_t>(DoorInfo.Word(off))); }
Text Long(size_t off) { return IntToText(DoorInfo.Long(off)); }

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
  if (!file.OpenRetry(Session.BBSPath + "BBS.DAT", base::Access::Read, base::kOpenAttempts)) return false;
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
  unsigned t = DoorInfo.Word(di::kRatioType);
  return t < 4 ? Text(kRatioTypes[t]) : Text();
}

Text ComputerType() {
  unsigned t = DoorInfo.Word(di::kComputerType);
  if (t >= kComputerTypeEntries) return {};
  return BoardConfig.Str(bc::kComputerTypes + bc::kComputerTypeRoom * t, bc::kComputerTypeRoom);
}

Text ConferenceValue() {
  output::ReadConference(DoorInfo.Byte(di::kConference));
  return ConferenceName;
}

Text Baud() { return Session.LocalMode ? Text("Local") : Long(di::kBaud); }

Text Cls() {
  ClearScreen();
  return {};
}

struct Macro {
  const char* name;  // as looked up: upper case, closing "@" included
  Text (*value)();
};

const Macro kMacros[] = {
    {"USERNAME@", [] { return DoorInfo.Str(di::kUserName, di::kUserNameRoom); }},
    {"LOCATION@", [] { return DoorInfo.Str(di::kLocation, di::kLocationRoom); }},
    {"BOARDNAME@", [] { return BoardConfig.Str(bc::kBoardName, bc::kBoardNameRoom); }},
    {"SYSOP@", [] { return BoardConfig.Str(bc::kSysopName, bc::kSysopNameRoom); }},
    {"BBSLOCATION@", [] { return BoardConfig.Str(bc::kBoardLocation, bc::kBoardLocationRoom); }},
    {"KITVERSION@", [] { return Text("2.67"); }},
    {"SECLEVELS@", [] { return Word(di::kSecLevel); }},
    {"PHONENR@", [] { return DoorInfo.Str(di::kPhone, di::kPhoneRoom); }},
    {"LASTTIME@", [] { return DoorInfo.Str(di::kLastTime, di::kLastTimeRoom); }},
    {"LASTDATE@", [] { return DoorInfo.Str(di::kLastDate, di::kLastDateRoom); }},
    {"LASTCONF@", [] { return Word(di::kLastConf); }},
    {"MPOSTED@", [] { return Word(di::kMsgsPosted); }},
    {"MRECIVED@", [] { return Word(di::kMsgsReceived); }},
    {"UPS@", [] { return Word(di::kUploads); }},
    {"DOWNS@", [] { return Word(di::kDownloads); }},
    {"RATIO@", [] { return Word(di::kRatio); }},
    {"RATIOTYPE@", RatioType},
    {"COMPUTERTYPE@", ComputerType},
    {"TIMEDAY@", [] { return Word(di::kTimeDay); }},
    {"TOPUPCPS@", [] { return Word(di::kTopUpCps); }},
    {"TOPDOWNCPS@", [] { return Word(di::kTopDownCps); }},
    {"DOWNBDAY@", [] { return Long(di::kDownBytesDay); }},
    {"UPK@", [] { return Long(di::kUploadTotal); }},
    {"DOWNK@", [] { return Long(di::kDownloadTotal); }},
    {"CONFNAME@", ConferenceValue},
    {"CALLS@", [] { return Word(di::kCalls); }},
    {"TIMELEFT@", [] { return SignedWord(di::kMinutes); }},
    {"DATE@", [] { return DateText(DateForm::Macro); }},
    {"TIME@", TimeText},
    {"NODENR@", [] { return IntToText(DoorInfo.Byte(di::kBbsNode)); }},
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
  char name[kMaxMacroName];
  len = 0;
  while (len < kMaxMacroName && p + 1 + len < text.size()) {
    char c = text[p + 1 + len];
    name[len++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (c == '@') break;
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
