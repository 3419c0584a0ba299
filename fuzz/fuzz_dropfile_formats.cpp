// The text drop files' readers and time-left patch on arbitrary names, bytes and
// minutes: the input is a name (its length first), eight bytes of minutes and the
// file's bytes, which every format reads. A name finds the same format in any case;
// a fault names a line the file has and stays short; the patch touches the time
// lines alone, is its own fixed point, and gives a file that reads to the same
// fields with the new minutes.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "kit/session/dropfile_formats.h"

namespace {

using kit::session::DropFields;
using kit::session::DropFormat;
using kit::session::DropName;
using kit::session::FormatOfName;
using kit::session::ParsedDropFile;

constexpr int64_t kMaxNumber = std::numeric_limits<int32_t>::max();
// Longer than any fault the readers give, with its quoted value cut short.
constexpr size_t kMaxFault = 128;

// Where a format keeps the minutes left, and whether the field counts seconds.
struct TimeLine {
  int line;
  bool seconds;
};
struct FormatCase {
  DropFormat format;
  const char* name;
  TimeLine times[2];
  int time_count;
};
constexpr FormatCase kFormats[] = {
    {DropFormat::Door32, "DOOR32.SYS", {{9, false}}, 1},
    {DropFormat::DoorSys, "DOOR.SYS", {{18, true}, {19, false}}, 2},
    {DropFormat::DorInfo, "DORINFO1.DEF", {{12, false}}, 1},
    {DropFormat::ChainTxt, "CHAIN.TXT", {{16, true}}, 1},
    {DropFormat::PcExpress, "PCEDOOR.DA1", {}, 0},
};

// The time line of format case f that line n is, or null.
const TimeLine* TimeLineAt(const FormatCase& f, int n) {
  for (int i = 0; i < f.time_count; ++i) {
    if (f.times[i].line == n) return &f.times[i];
  }
  return nullptr;
}

// A file cut as the readers cut it, line ends and what follows a Ctrl-Z kept.
struct Line {
  std::string_view text, end;
};
struct Cut {
  std::vector<Line> lines;
  std::string_view tail;  // from the Ctrl-Z on
};
Cut CutLines(std::string_view bytes) {
  Cut cut;
  size_t stop = bytes.find('\x1A');
  if (stop == std::string_view::npos) stop = bytes.size();
  cut.tail = bytes.substr(stop);
  size_t start = 0;
  for (size_t i = 0; i < stop; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    size_t end_len = bytes[i] == '\r' && i + 1 < stop && bytes[i + 1] == '\n' ? 2 : 1;
    cut.lines.push_back({bytes.substr(start, i - start), bytes.substr(i, end_len)});
    i += end_len - 1;
    start = i + 1;
  }
  if (start < stop) cut.lines.push_back({bytes.substr(start, stop - start), {}});
  return cut;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A time line's text in three parts: leading blanks, the number, trailing blanks.
struct Number {
  std::string_view lead, token, trail;
};
Number SplitNumber(std::string_view text) {
  size_t lead = 0;
  while (lead < text.size() && IsBlank(text[lead])) ++lead;
  size_t end = text.size();
  while (end > lead && IsBlank(text[end - 1])) --end;
  return {text.substr(0, lead), text.substr(lead, end - lead), text.substr(end)};
}

// The decimals a number carries ("420.00": 2); none without a point.
size_t Decimals(std::string_view token) {
  size_t dot = token.find('.');
  return dot == std::string_view::npos ? 0 : token.size() - dot - 1;
}

// A patched time line: the value in digits, the decimals and trailing blanks kept,
// and a number that had leading blanks right-aligned in at least its old width.
void CheckTimeLine(std::string_view before, std::string_view after, int64_t value) {
  Number was = SplitNumber(before), now = SplitNumber(after);
  if (now.trail != was.trail) fuzz::Fail("the patch moved a time line's trailing blanks");
  std::string want = std::to_string(value);
  if (was.token.find('.') != std::string_view::npos) {
    want += "." + std::string(Decimals(was.token), '0');
  }
  if (now.token != want) fuzz::Fail("a patched time line does not hold the minutes");
  size_t width = was.lead.size() + was.token.size();
  if (was.lead.empty() ? !now.lead.empty()
                       : now.lead.size() + now.token.size() != std::max(width, want.size()) ||
                             now.lead.find('\t') != std::string_view::npos) {
    fuzz::Fail("a patched time line lost its width");
  }
}

bool SameLine(const kit::session::DropLine& a, const kit::session::DropLine& b) {
  return a.kind == b.kind && a.number == b.number && a.source_line == b.source_line &&
         a.unusable == b.unusable;
}

// Every field but the minutes.
bool SameButTime(const DropFields& a, const DropFields& b) {
  return a.name == b.name && a.real_name == b.real_name && a.alias == b.alias && a.city == b.city &&
         a.sysop == b.sysop && a.board == b.board && a.security == b.security && a.baud == b.baud &&
         a.ansi == b.ansi && a.screen_length == b.screen_length && a.node == b.node &&
         SameLine(a.line, b.line);
}

// The minutes a patch stores: never below 0, never more than the fields can hold
// and read back (a seconds field as a number of 32 bits).
int64_t StoredMinutes(const FormatCase& f, int64_t minutes) {
  int64_t most = kMaxNumber;
  for (int i = 0; i < f.time_count; ++i) {
    if (f.times[i].seconds) most = kMaxNumber / 60;
  }
  return minutes < 0 ? 0 : minutes > most ? most : minutes;
}

void CheckFormat(const FormatCase& f, std::string_view bytes, int64_t minutes) {
  ParsedDropFile parsed = ParseDropFile(f.format, bytes);
  Cut cut = CutLines(bytes);
  if (parsed.ok != parsed.fault.empty()) fuzz::Fail("ok and the fault disagree");
  if (!parsed.ok) {
    if (parsed.fault_line < 0 || static_cast<size_t>(parsed.fault_line) > cut.lines.size() + 1) {
      fuzz::Fail("a fault names a line the file does not have");
    }
    if (parsed.fault.size() > kMaxFault) fuzz::Fail("a fault is too long for the sysop's line");
    std::string line = DescribeFault(f.name, parsed);
    if (!line.starts_with(f.name) || !line.ends_with(parsed.fault)) {
      fuzz::Fail("the fault's description lacks the file or the fault");
    }
    if (PatchTimeLeft(f.format, bytes, minutes) != bytes) {
      fuzz::Fail("a file that does not read was patched");
    }
    return;
  }
  if (parsed.fault_line != 0) fuzz::Fail("a file that reads has a fault line");
  if (parsed.fields.line.unusable.size() > kMaxFault) {
    fuzz::Fail("a line's fault is too long for the sysop's line");
  }
  if (f.format == DropFormat::PcExpress) fuzz::Fail("PCEDOOR read as a text file");

  const int64_t stored = StoredMinutes(f, minutes);
  std::string patched = PatchTimeLeft(f.format, bytes, minutes);
  Cut after = CutLines(patched);
  if (after.lines.size() != cut.lines.size()) fuzz::Fail("the patch changed the line count");
  if (after.tail != cut.tail) fuzz::Fail("the patch changed what follows the Ctrl-Z");
  for (size_t i = 0; i < cut.lines.size(); ++i) {
    const Line &was = cut.lines[i], &now = after.lines[i];
    if (now.end != was.end) fuzz::Fail("the patch changed a line end");
    const TimeLine* time = TimeLineAt(f, static_cast<int>(i + 1));
    if (time == nullptr) {
      if (now.text != was.text) fuzz::Fail("the patch changed a line outside the time lines");
    } else {
      CheckTimeLine(was.text, now.text, time->seconds ? stored * 60 : stored);
    }
  }
  ParsedDropFile again = ParseDropFile(f.format, patched);
  if (!again.ok) fuzz::Fail("the patched file does not read");
  if (!SameButTime(again.fields, parsed.fields)) fuzz::Fail("the patch changed a field");
  if (again.fields.minutes != stored) fuzz::Fail("the patched file reads other minutes");
  if (PatchTimeLeft(f.format, patched, minutes) != patched) {
    fuzz::Fail("patching the patched file again changed it");
  }
}

std::string Recase(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool SameName(const std::optional<DropName>& a, const std::optional<DropName>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->format == b->format && a->node == b->node);
}

// The name in any case finds the same; a name found is one of the formats' names,
// with the node its digits say.
void CheckName(std::string_view name) {
  std::optional<DropName> found = FormatOfName(name);
  if (!SameName(found, FormatOfName(Recase(name, true))) ||
      !SameName(found, FormatOfName(Recase(name, false)))) {
    fuzz::Fail("a name's case changed its format");
  }
  if (!found) return;
  std::string n = Recase(name, true);
  std::string_view digits;
  switch (found->format) {
    case DropFormat::Door32:
    case DropFormat::DoorSys:
    case DropFormat::ChainTxt:
      if (found->node != -1 || (n != "DOOR32.SYS" && n != "DOOR.SYS" && n != "CHAIN.TXT")) {
        fuzz::Fail("a fixed name found with a node or under another name");
      }
      return;
    case DropFormat::DorInfo:
      if (!n.starts_with("DORINFO") || !n.ends_with(".DEF")) fuzz::Fail("not a DORINFO name");
      digits = std::string_view(n).substr(7, n.size() - 11);
      break;
    case DropFormat::PcExpress:
      if (n.size() != 11 || !n.starts_with("PCEDOOR.DA")) fuzz::Fail("not a PCEDOOR name");
      digits = std::string_view(n).substr(10);
      break;
  }
  int64_t node = -1;
  auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), node);
  if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() ||
      node != found->node || node < 0 || node > kMaxNumber) {
    fuzz::Fail("a node that is not the name's digits");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Choices in(data, size);
  CheckName(in.Take(in.Byte() & 31));
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(in.Byte()) << (8 * i);
  const int64_t minutes = static_cast<int64_t>(raw);
  const std::string_view bytes = in.Rest();
  for (const FormatCase& f : kFormats) CheckFormat(f, bytes, minutes);
  return 0;
}
