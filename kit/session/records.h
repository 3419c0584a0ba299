// The two PC-Express drop-file records as byte images with typed accessors. The
// bytes the kit does not read are carried through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kit::session {

// Multi-byte values are put together one byte at a time, low byte first, so neither the host's
// byte order nor odd offsets matter and the array can go to and from a file as it stands. Offsets
// are not checked: a caller keeps off plus the field's width within N. A new record is all zeros,
// which reads as 0 and empty text.
template <size_t N>
class ByteRecord {
 public:
  static constexpr size_t kSize = N;
  std::array<uint8_t, N> bytes{};

  uint8_t Byte(size_t off) const { return bytes[off]; }
  void SetByte(size_t off, uint8_t v) { bytes[off] = v; }
  // Bytes 0x2C, 0x01 give 0x2C | 0x100 = 300.
  uint16_t Word(size_t off) const {
    return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8));
  }
  void SetWord(size_t off, uint16_t v) {
    bytes[off] = static_cast<uint8_t>(v);
    bytes[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  int32_t Long(size_t off) const {
    // The top byte is made unsigned before its shift, since 0x80 or more moved up 24 bits does not
    // fit a signed int. Four 0xFF bytes give -1.
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[off]) | (bytes[off + 1] << 8) |
                                (bytes[off + 2] << 16) |
                                (static_cast<uint32_t>(bytes[off + 3]) << 24));
  }
  void SetLong(size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  // A length-prefixed string whose room (length byte included) is room bytes.
  std::string Str(size_t off, size_t room) const {
    size_t len = bytes[off];
    // A damaged length must not run into the next field: 200 in a room of 31 yields 30 characters.
    if (len > room - 1) len = room - 1;
    return std::string(reinterpret_cast<const char*>(&bytes[off + 1]), len);
  }
  // Text beyond room - 1 is cut, and room must be at least 1 or the subtraction wraps. Bytes after
  // a shorter new text keep their old content; Str stops at the length.
  void SetStr(size_t off, size_t room, const std::string& s) {
    size_t len = s.size() < room - 1 ? s.size() : room - 1;
    bytes[off] = static_cast<uint8_t>(len);
    for (size_t i = 0; i < len; ++i) bytes[off + 1 + i] = static_cast<uint8_t>(s[i]);
  }
};

// Offsets of the door information record (PCEDOOR.DAn).
namespace di {
constexpr size_t kUserName = 0, kUserNameRoom = 31;
constexpr size_t kLocation = 31, kLocationRoom = 47;
constexpr size_t kPhone = 78, kPhoneRoom = 16;
constexpr size_t kLastTime = 94, kLastTimeRoom = 9;
constexpr size_t kLastDate = 103, kLastDateRoom = 9;
constexpr size_t kFirstDate = 112, kFirstDateRoom = 9;
// This room reaches to the next named offset, 1018 bytes, so it is wider than a length byte can
// count and Str never shortens here.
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
}  // namespace di

// Offsets of the board configuration record (EXPRESS.CFn).
namespace bc {
constexpr size_t kBoardName = 501, kBoardNameRoom = 31;
constexpr size_t kSysopName = 532, kSysopNameRoom = 1232 - 532;
constexpr size_t kComputerTypes = 1232, kComputerTypeRoom = 16;
constexpr size_t kDisplayDir = 1798, kDisplayDirRoom = 1920 - 1798;
constexpr size_t kBoardColors[4] = {1920, 1931, 1942, 1953};
constexpr size_t kChatColors[2] = {3662, 3673};
constexpr size_t kColorRoom = 11;
// OpenLine sets the port's resources from these two only when both are nonzero.
constexpr size_t kIrq = 5053, kBaseAddress = 5054;
constexpr size_t kBoardLocation = 5271, kBoardLocationRoom = 15211 - 5271;
}  // namespace bc

using DoorInfoRecord = ByteRecord<1704>;
using BoardConfigRecord = ByteRecord<15211>;

// ReadRecord replaces these only after a full-length read, and WriteRecord stores the whole image,
// so a change made in between reaches the file.
extern DoorInfoRecord DoorInfo;
extern BoardConfigRecord BoardConfig;

}  // namespace kit::session
