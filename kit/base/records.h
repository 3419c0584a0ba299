// The two PC-Express drop-file records as byte images with typed accessors. The
// bytes the kit does not read are carried through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kit::base {

// Typed descriptors of record fields: where a field lies and how it reads.
struct StrField {  // length-prefixed; room counts the length byte
  size_t off;
  size_t room;
};
struct ByteField {
  size_t off;
};
struct FlagField {  // one byte, 0 false, anything else true
  size_t off;
};
struct WordField {  // 16 bits, little-endian
  size_t off;
};
struct LongField {  // 32 bits, little-endian
  size_t off;
};

// Offsets are not checked against N: the caller must keep the whole field inside the record.
// Values are put together byte by byte, so a field may start at an odd offset and the host's byte
// order does not matter.
template <size_t N>
class ByteRecord {
 public:
  static constexpr size_t kSize = N;
  // Zero-filled at construction, so a record nobody has loaded reads as empty strings, zeros and
  // false.
  std::array<uint8_t, N> bytes{};

  uint8_t Byte(size_t off) const { return bytes[off]; }
  void SetByte(size_t off, uint8_t v) { bytes[off] = v; }
  uint16_t Word(size_t off) const {
    // Low byte first: 34 12 in the record reads as 0x1234.
    return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8));
  }
  void SetWord(size_t off, uint16_t v) {
    bytes[off] = static_cast<uint8_t>(v);
    bytes[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  int32_t Long(size_t off) const {
    // The top byte is made unsigned before its shift, because 0x80 or more would otherwise be
    // shifted into the sign bit of an int. The final cast restores the sign: FF FF FF FF reads as
    // -1.
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[off]) | (bytes[off + 1] << 8) |
                                (bytes[off + 2] << 16) |
                                (static_cast<uint32_t>(bytes[off + 3]) << 24));
  }
  void SetLong(size_t off, int32_t v) {
    // Shifting the unsigned form gives the two's complement bytes of a negative number: -2 is
    // stored as FE FF FF FF.
    for (int i = 0; i < 4; ++i)
      bytes[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  // A length-prefixed string whose room (length byte included) is room bytes.
  std::string Str(size_t off, size_t room) const {
    size_t len = bytes[off];
    // A damaged length byte must not pull in the next field: a length of 200 in a room of 9 yields
    // 8 characters. Room must be at least 1, since room - 1 would wrap at 0.
    if (len > room - 1) len = room - 1;
    return std::string(reinterpret_cast<const char*>(&bytes[off + 1]), len);
  }
  void SetStr(size_t off, size_t room, const std::string& s) {
    // Longer text is cut to fit: a room of 31 keeps the first 30 characters.
    size_t len = s.size() < room - 1 ? s.size() : room - 1;
    bytes[off] = static_cast<uint8_t>(len);
    // Bytes behind the new text keep their old contents, so a shorter string leaves the tail of
    // the previous one in the image.
    for (size_t i = 0; i < len; ++i) bytes[off + 1 + i] = static_cast<uint8_t>(s[i]);
  }

  // The same reads and writes by field descriptor.
  std::string Get(StrField f) const { return Str(f.off, f.room); }
  // The descriptor's type selects the overload, and with it the width and the result type, so a
  // caller cannot read a word field as a byte by mistake.
  uint8_t Get(ByteField f) const { return Byte(f.off); }
  bool Get(FlagField f) const { return Byte(f.off) != 0; }
  uint16_t Get(WordField f) const { return Word(f.off); }
  int32_t Get(LongField f) const { return Long(f.off); }
  void Set(StrField f, const std::string& s) { SetStr(f.off, f.room, s); }
  void Set(ByteField f, uint8_t v) { SetByte(f.off, v); }
  // Writing normalises the byte: a flag stored as FF reads as true, and setting it to true leaves
  // 01.
  void Set(FlagField f, bool v) { SetByte(f.off, v ? 1 : 0); }
  void Set(WordField f, uint16_t v) { SetWord(f.off, v); }
  void Set(LongField f, int32_t v) { SetLong(f.off, v); }
};

// Offsets of the door information record (PCEDOOR.DAn).
namespace di {
// From here to the birth date the fields adjoin: offset plus room is the next offset, as in 0 + 31
// = 31 and 31 + 47 = 78. A changed room would overlap its neighbour or leave a gap.
constexpr size_t kUserName = 0, kUserNameRoom = 31;
constexpr size_t kLocation = 31, kLocationRoom = 47;
constexpr size_t kPhone = 78, kPhoneRoom = 16;
constexpr size_t kLastTime = 94, kLastTimeRoom = 9;
constexpr size_t kLastDate = 103, kLastDateRoom = 9;
constexpr size_t kFirstDate = 112, kFirstDateRoom = 9;
// The room spans everything up to the next known field, 1018 bytes. A read still returns at most
// 255 characters, as the length is a single byte.
constexpr size_t kBirthDate = 121, kBirthDateRoom = 1139 - 121;
constexpr size_t kMsgsPosted = 1139, kMsgsReceived = 1141, kSecLevel = 1143, kLastConf = 1145;
constexpr size_t kCalls = 1147, kUploads = 1149, kDownloads = 1151, kRatio = 1153;
constexpr size_t kRatioType = 1155, kScreenLength = 1157, kComputerType = 1159;
constexpr size_t kTimeDay = 1161, kDownBytesDay = 1165, kUploadTotal = 1173;
constexpr size_t kDownloadTotal = 1177, kMarkedDelete = 1184, kVip = 1193;
constexpr size_t kSysopComment = 1205, kSysopCommentRoom = 1251 - 1205;
constexpr size_t kUpWeek = 1251, kDownWeek = 1255, kTopUpCps = 1260, kTopDownCps = 1262;
constexpr size_t kByteCredit = 1264, kFileCredit = 1268, kUpMonth = 1272, kDownMonth = 1276;
constexpr size_t kChatRequested = 1285, kComPort = 1306, kBaud = 1307, kLockedBaud = 1311;
constexpr size_t kConference = 1315, kBbsNode = 1316, kMinutes = 1317, kAnsi = 1319;
constexpr size_t kLocalLogon = 1383, kCommDevice = 1384;

// Every field the kit reads, typed.
constexpr StrField UserName{kUserName, kUserNameRoom};
constexpr StrField Location{kLocation, kLocationRoom};
constexpr StrField Phone{kPhone, kPhoneRoom};
constexpr StrField LastTime{kLastTime, kLastTimeRoom};
constexpr StrField LastDate{kLastDate, kLastDateRoom};
constexpr StrField FirstDate{kFirstDate, kFirstDateRoom};
constexpr StrField BirthDate{kBirthDate, kBirthDateRoom};
constexpr WordField MsgsPosted{kMsgsPosted}, MsgsReceived{kMsgsReceived}, SecLevel{kSecLevel};
constexpr WordField LastConf{kLastConf}, Calls{kCalls}, Uploads{kUploads};
constexpr WordField Downloads{kDownloads}, Ratio{kRatio}, RatioType{kRatioType};
constexpr WordField ScreenLength{kScreenLength}, ComputerType{kComputerType}, TimeDay{kTimeDay};
constexpr LongField DownBytesDay{kDownBytesDay}, UploadTotal{kUploadTotal};
constexpr LongField DownloadTotal{kDownloadTotal};
constexpr FlagField MarkedDelete{kMarkedDelete}, Vip{kVip};
constexpr StrField SysopComment{kSysopComment, kSysopCommentRoom};
constexpr LongField UpWeek{kUpWeek}, DownWeek{kDownWeek};
constexpr WordField TopUpCps{kTopUpCps}, TopDownCps{kTopDownCps};
constexpr LongField ByteCredit{kByteCredit};
// Two bytes wide although the next known field starts four bytes on; Set leaves bytes 1270 and
// 1271 alone.
constexpr WordField FileCredit{kFileCredit};
constexpr LongField UpMonth{kUpMonth}, DownMonth{kDownMonth};
constexpr FlagField ChatRequested{kChatRequested};
constexpr ByteField ComPort{kComPort};
constexpr LongField Baud{kBaud}, LockedBaud{kLockedBaud};
constexpr ByteField Conference{kConference}, BbsNode{kBbsNode};
// Get returns this unsigned, so a stored -1 arrives as 65535 until the reader casts it to a signed
// 16-bit value.
constexpr WordField Minutes{kMinutes};  // signed minutes, read as TimeAllowedMins
constexpr FlagField Ansi{kAnsi}, LocalLogon{kLocalLogon};
constexpr ByteField CommDevice{kCommDevice};  // 3 = FOSSIL
}  // namespace di

// Offsets of the board configuration record (EXPRESS.CFn).
namespace bc {
constexpr size_t kBoardName = 501, kBoardNameRoom = 31;
constexpr size_t kSysopName = 532, kSysopNameRoom = 1232 - 532;
constexpr size_t kComputerTypes = 1232, kComputerTypeRoom = 16;
constexpr size_t kDisplayDir = 1798, kDisplayDirRoom = 1920 - 1798;
// Indexed from 0 while BoardColor counts from 1, so colour 1 is at 1920 and colour 4 at 1953. The
// accessor does not check n.
constexpr size_t kBoardColors[4] = {1920, 1931, 1942, 1953};
constexpr size_t kChatColors[2] = {3662, 3673};
constexpr size_t kColorRoom = 11;
constexpr size_t kIrq = 5053, kBaseAddress = 5054;
constexpr size_t kBoardLocation = 5271, kBoardLocationRoom = 15211 - 5271;

// Every field the kit reads, typed.
constexpr StrField BoardName{kBoardName, kBoardNameRoom};
constexpr StrField SysopName{kSysopName, kSysopNameRoom};
// Entry t of the computer type names.
constexpr StrField ComputerTypeName(size_t t) {
  // Entry 0 is at 1232 and entry 2 at 1264. Nothing limits t here: entries up to 34 end before
  // DisplayDir at 1798, and entry 35 would run into it.
  return {kComputerTypes + kComputerTypeRoom * t, kComputerTypeRoom};
}
constexpr StrField DisplayDir{kDisplayDir, kDisplayDirRoom};
// Board colour n, 1 to 4.
constexpr StrField BoardColor(int n) { return {kBoardColors[n - 1], kColorRoom}; }
// Chat colour n, 1 or 2.
constexpr StrField ChatColor(int n) { return {kChatColors[n - 1], kColorRoom}; }
constexpr ByteField Irq{kIrq};
constexpr WordField BaseAddress{kBaseAddress};
constexpr StrField BoardLocation{kBoardLocation, kBoardLocationRoom};
}  // namespace bc

using DoorInfoRecord = ByteRecord<1704>;
using BoardConfigRecord = ByteRecord<15211>;

// Shared by everything that includes this header, so a Set through one user is seen by the others.
extern DoorInfoRecord DoorInfo;
extern BoardConfigRecord BoardConfig;

}  // namespace kit::base
