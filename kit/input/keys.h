// Key reading: the one-byte key codes and GetKey, which decodes the caller's key
// sequences from the key wait's keys.
#pragma once

#include <cstdint>

namespace kit::input {

// Key codes of the extended keys (PC scan code + 0x80 and the rest of the table).
namespace key {
constexpr uint8_t kEnter = 13, kEsc = 27, kBackspace = 8;
constexpr uint8_t kHome = 0xC7, kUp = 0xC8, kPgUp = 0xC9, kLeft = 0xCB, kRight = 0xCD;
constexpr uint8_t kEnd = 0xCF, kDown = 0xD0, kPgDn = 0xD1, kIns = 0xD2, kDel = 0xD3;
constexpr uint8_t kF1 = 0xBB, kF10 = 0xC4;
constexpr uint8_t kAltQ = 0x90, kAltH = 0xA3, kAltL = 0xA6, kAltC = 0xAE;
}  // namespace key

// Whether the key GetKey last returned is a character the caller's line decoded as
// one (a UTF-8 line): text to store, never an edit key of the same code.
extern bool CharacterKey;

// One key from either side, with the caller's DEL as Backspace and its key
// sequences decoded.
uint8_t GetKey();
// One local keystroke as a key code (an extended key by its scan code).
uint8_t ReadLocalKey();
// True when a key waits locally or, in a remote session, on the caller's line.
bool KeyAvailable();
// Maps a PC scan code of an extended key to its key code.
uint8_t ExtendedKeyCode(uint8_t scan);

}  // namespace kit::input
