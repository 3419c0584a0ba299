// The text drop files' readers and time-left patch: bytes in, fields out.
#include "kit/session/dropfile_formats.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace kit::session {

namespace {

// No format reads past line 52; lines beyond the table are counted, not kept.
constexpr int kMaxLines = 64;
constexpr size_t kMaxQuoted = 40;  // a quoted bad value is cut to this
constexpr int64_t kMaxNumber = std::numeric_limits<int32_t>::max();

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Upper-case copy of an ASCII name, for comparing names without regard to case.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// Digits only, at least one, into value (no sign, no overflow past int32).
bool ParseDigits(std::string_view s, int64_t& value) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value <= kMaxNumber;
}

// Where a time field lies and what it counts.
struct TimeField {
  int line;
  bool seconds;
};

// The time-left fields of each format.
struct TimeFields {
  std::array<TimeField, 2> fields;
  int count;
};
TimeFields TimeFieldsOf(DropFormat format) {
  switch (format) {
    case DropFormat::Door32:
      return {{{{9, false}}}, 1};
    case DropFormat::DoorSys:
      return {{{{18, true}, {19, false}}}, 2};
    case DropFormat::DorInfo:
      return {{{{12, false}}}, 1};
    case DropFormat::ChainTxt:
      return {{{{16, true}}}, 1};
    case DropFormat::PcExpress:
      break;
  }
  return {{}, 0};
}

// A file's lines as spans of its bytes, and the typed reads of one line. The first
// fault is kept; every read after it gives an empty value.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : bytes_(bytes) { Split(); }

  int count() const { return count_; }
  bool Has(int n) const { return n >= 1 && n <= count_; }
  bool failed() const { return !result_.fault.empty(); }
  ParsedDropFile& result() { return result_; }

  // Where line n's text (trailing blanks included, line end excluded) lies.
  size_t Start(int n) const { return spans_[static_cast<size_t>(n - 1)].start; }
  size_t Length(int n) const { return spans_[static_cast<size_t>(n - 1)].len; }
  std::string_view Raw(int n) const {
    if (!Has(n) || n > kMaxLines) return {};
    return bytes_.substr(Start(n), Length(n));
  }
  // Line n without its trailing blanks.
  std::string_view Text(int n) const {
    std::string_view t = Raw(n);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
  }

  void Fail(int line, std::string what) {
    if (failed()) return;
    result_.fault_line = line;
    result_.fault = std::move(what);
  }
  // The file must have lines 1 to n.
  void Need(int n) {
    if (count_ == 0) {
      Fail(0, "the file is empty");
    } else if (count_ < n) {
      Fail(count_ + 1, "missing (the file has " + std::to_string(count_) +
                           (count_ == 1 ? " line)" : " lines)"));
    }
  }
  std::string Str(int n) const { return std::string(Text(n)); }
  // A whole number, leading blanks and a sign allowed.
  int64_t Int(int n) {
    int64_t v = 0;
    if (!ReadNumber(n, false, v)) Fail(n, Quoted(n) + " is not a number");
    return v;
  }
  // A number that may carry decimals ("2720.00"); the whole part.
  int64_t Decimal(int n) {
    int64_t v = 0;
    if (!ReadNumber(n, true, v)) Fail(n, Quoted(n) + " is not a number");
    return v;
  }
  // A number that must lie in 0..int32 max (a node, a descriptor).
  int64_t Count(int n, const char* what) {
    int64_t v = Int(n);
    if (!failed() && (v < 0 || v > kMaxNumber)) Fail(n, Quoted(n) + " is not " + what);
    return v;
  }
  // A number in 0..int32 max into v, without a fault when line n holds none.
  bool TryCount(int n, int64_t& v) const {
    int64_t read = 0;
    if (!ReadNumber(n, false, read) || read < 0) return false;
    v = read;
    return true;
  }
  // "COM0" (local) or "COMn", with or without a colon.
  DropLine ComPort(int n) {
    std::string u = Upper(Text(n));
    std::string_view t = u;
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    if (t.ends_with(':')) t.remove_suffix(1);
    int64_t port = 0;
    if (!t.starts_with("COM") || !ParseDigits(t.substr(3), port)) {
      Fail(n, Quoted(n) + " is not a COM port (COM0 for local, COM1 to COM8)");
      return {};
    }
    return {port == 0 ? LineKind::Local : LineKind::ComPort, port, n};
  }
  std::string Quoted(int n) const {
    std::string_view t = Text(n);
    return "\"" + std::string(t.substr(0, kMaxQuoted)) + (t.size() > kMaxQuoted ? "...\"" : "\"");
  }

 private:
  struct Span {
    size_t start = 0, len = 0;
  };

  // Lines end in CR LF, LF or CR; a Ctrl-Z ends the text.
  void Split() {
    size_t end = bytes_.find('\x1A');
    if (end == std::string_view::npos) end = bytes_.size();
    size_t start = 0;
    size_t i = 0;
    while (i < end) {
      char c = bytes_[i];
      if (c != '\r' && c != '\n') {
        ++i;
        continue;
      }
      AddLine(start, i - start);
      i += (c == '\r' && i + 1 < end && bytes_[i + 1] == '\n') ? 2 : 1;
      start = i;
    }
    if (start < end) AddLine(start, end - start);
  }
  void AddLine(size_t start, size_t len) {
    if (count_ < kMaxLines) spans_[static_cast<size_t>(count_)] = {start, len};
    ++count_;
  }
  bool ReadNumber(int n, bool decimals, int64_t& v) const {
    std::string_view t = Text(n);
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    if (decimals) {
      size_t dot = t.find('.');
      if (dot != std::string_view::npos) {
        std::string_view frac = t.substr(dot + 1);
        for (char c : frac) {
          if (c < '0' || c > '9') return false;
        }
        t = t.substr(0, dot);
      }
    }
    if (!ParseDigits(t, v)) return false;
    if (negative) v = -v;
    return true;
  }

  std::string_view bytes_;
  std::array<Span, kMaxLines> spans_{};
  int count_ = 0;
  ParsedDropFile result_;
};

// "First" and "Last" as one name; either may be empty.
std::string JoinNames(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

// DOOR32.SYS: comm type, handle, baud, BBS id, record, real name, alias, level,
// minutes, emulation, node.
void ReadDoor32(LineReader& r, DropFields& f) {
  r.Need(11);
  if (r.failed()) return;
  int64_t comm = r.Int(1);
  if (!r.failed() && (comm < 0 || comm > 2)) {
    r.Fail(1, "comm type " + r.Quoted(1) + " is not 0 (local), 1 (serial) or 2 (socket)");
  }
  // Line 2 is read only when it names the line: a BBS that runs the door on stdio
  // writes comm type 0, or -1 there.
  if (comm == 0) {
    f.line = {LineKind::Local, 0, 1};
  } else {
    f.line = {LineKind::Handle, 0, 2};
    if (!r.TryCount(2, f.line.number)) f.line.unusable = r.Quoted(2) + " is not a descriptor";
  }
  f.baud = r.Int(3);
  f.real_name = r.Str(6);
  f.alias = r.Str(7);
  f.security = r.Int(8);
  f.minutes = r.Int(9);
  f.ansi = r.Int(10) != 0;
  f.node = r.Count(11, "a node number");
}

// DOOR.SYS: the 52-line form, or a short form that stops after line 21 or later.
void ReadDoorSys(LineReader& r, DropFields& f) {
  r.Need(21);
  if (r.failed()) return;
  f.line = r.ComPort(1);
  f.baud = r.Int(2);
  f.node = r.Count(4, "a node number");
  f.real_name = r.Str(10);
  f.city = r.Str(11);
  f.security = r.Int(15);
  r.Int(18);  // seconds left: written back, so it must read
  f.minutes = r.Int(19);
  f.ansi = Upper(r.Text(20)) == "GR";
  f.screen_length = r.Int(21);
  if (r.Has(35)) f.sysop = r.Str(35);
  if (r.Has(36)) f.alias = r.Str(36);
}

// DORINFO<n>.DEF: board, sysop, port, speed, caller, town, graphics, level, minutes.
void ReadDorInfo(LineReader& r, DropFields& f) {
  r.Need(12);
  if (r.failed()) return;
  f.board = r.Str(1);
  f.sysop = JoinNames(r.Str(2), r.Str(3));
  f.line = r.ComPort(4);
  // "<baud> BAUD,N,8,1": the speed is the first word.
  std::string_view speed = r.Text(5);
  while (!speed.empty() && IsBlank(speed.front())) speed.remove_prefix(1);
  speed = speed.substr(0, speed.find_first_of(" ,\t"));
  if (!ParseDigits(speed, f.baud)) r.Fail(5, r.Quoted(5) + " does not start with a speed");
  f.real_name = JoinNames(r.Str(7), r.Str(8));
  f.city = r.Str(9);
  f.ansi = r.Int(10) != 0;
  f.security = r.Int(11);
  f.minutes = r.Int(12);
}

// CHAIN.TXT as WWIV writes it: lines 1 to 23 at least, the speed at 31 if given.
void ReadChainTxt(LineReader& r, DropFields& f) {
  r.Need(23);
  if (r.failed()) return;
  f.alias = r.Str(2);
  f.real_name = r.Str(3);
  f.screen_length = r.Int(10);
  f.security = r.Int(11);
  f.ansi = r.Int(14) != 0;
  bool remote = r.Int(15) != 0;
  int64_t seconds = r.Decimal(16);
  f.minutes = seconds / 60;
  int64_t port = r.Int(21);
  f.line = {remote ? LineKind::ComPort : LineKind::Local, port, 21};
  f.board = r.Str(22);
  f.sysop = r.Str(23);
  if (r.Has(31)) f.baud = r.Int(31);
}

// Line content with its number replaced by value, in the number's own form.
std::string PatchNumber(std::string_view raw, int64_t value) {
  size_t lead = 0;
  while (lead < raw.size() && IsBlank(raw[lead])) ++lead;
  size_t end = raw.size();
  while (end > lead && IsBlank(raw[end - 1])) --end;
  std::string_view token = raw.substr(lead, end - lead);
  std::string number = std::to_string(value);
  size_t dot = token.find('.');
  if (dot != std::string_view::npos) number += "." + std::string(token.size() - dot - 1, '0');
  std::string out;
  if (lead > 0) {
    // Leading blanks right-align the number in its original width.
    size_t width = lead + token.size();
    out.assign(width > number.size() ? width - number.size() : 0, ' ');
  }
  out += number;
  out += raw.substr(end);
  return out;
}

}  // namespace

std::optional<DropName> FormatOfName(std::string_view base_name) {
  std::string u = Upper(base_name);
  std::string_view n = u;
  if (n == "DOOR32.SYS") return DropName{DropFormat::Door32};
  if (n == "DOOR.SYS") return DropName{DropFormat::DoorSys};
  if (n == "CHAIN.TXT") return DropName{DropFormat::ChainTxt};
  int64_t node = 0;
  if (n.starts_with("DORINFO") && n.ends_with(".DEF") &&
      ParseDigits(n.substr(7, n.size() - 11), node)) {
    return DropName{DropFormat::DorInfo, node};
  }
  if (n.size() == 11 && n.starts_with("PCEDOOR.DA") && n[10] >= '0' && n[10] <= '9') {
    return DropName{DropFormat::PcExpress, n[10] - '0'};
  }
  return std::nullopt;
}

ParsedDropFile ParseDropFile(DropFormat format, std::string_view bytes) {
  LineReader r(bytes);
  DropFields& f = r.result().fields;
  switch (format) {
    case DropFormat::Door32:
      ReadDoor32(r, f);
      break;
    case DropFormat::DoorSys:
      ReadDoorSys(r, f);
      break;
    case DropFormat::DorInfo:
      ReadDorInfo(r, f);
      break;
    case DropFormat::ChainTxt:
      ReadChainTxt(r, f);
      break;
    case DropFormat::PcExpress:
      r.Fail(0, "is no text drop file");
      break;
  }
  f.name = f.alias.empty() ? f.real_name : f.alias;
  ParsedDropFile result = std::move(r.result());
  result.ok = result.fault.empty();
  return result;
}

std::string DescribeFault(std::string_view file, const ParsedDropFile& parsed) {
  std::string out(file);
  if (parsed.fault_line > 0) out += " line " + std::to_string(parsed.fault_line);
  return out + ": " + parsed.fault;
}

std::string DescribeLineFault(std::string_view file, const DropLine& line) {
  return std::string(file) + " line " + std::to_string(line.source_line) + ": " + line.unusable;
}

std::string PatchTimeLeft(DropFormat format, std::string_view bytes, int64_t minutes) {
  if (!ParseDropFile(format, bytes).ok) return std::string(bytes);
  TimeFields times = TimeFieldsOf(format);
  // The most the fields can hold and still read: a seconds field is a number too.
  int64_t most = kMaxNumber;
  for (int i = 0; i < times.count; ++i) {
    if (times.fields[static_cast<size_t>(i)].seconds) most = kMaxNumber / 60;
  }
  minutes = minutes < 0 ? 0 : minutes > most ? most : minutes;
  LineReader r(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t pos = 0;
  for (int i = 0; i < times.count; ++i) {
    const TimeField& t = times.fields[static_cast<size_t>(i)];
    out.append(bytes.substr(pos, r.Start(t.line) - pos));
    out += PatchNumber(r.Raw(t.line), t.seconds ? minutes * 60 : minutes);
    pos = r.Start(t.line) + r.Length(t.line);
  }
  out.append(bytes.substr(pos));
  return out;
}

}  // namespace kit::session
