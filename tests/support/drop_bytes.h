// The minutes word of a door information file as bytes, for checking write-backs.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The word at 1317 of a door information record; 0xFFFF when the record is short.
inline uint16_t MinutesWord(const std::string& record) {
  if (record.size() < 1319) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint8_t>(record[1317]) |
                               static_cast<uint8_t>(record[1318]) << 8);
}

// The same record with another minutes word.
inline std::string WithMinutes(std::string record, uint16_t minutes) {
  record[1317] = static_cast<char>(minutes & 0xFF);
  record[1318] = static_cast<char>(minutes >> 8);
  return record;
}

}  // namespace testing_support
