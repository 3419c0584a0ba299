// The node's own terminal as the local console: the text screen model painted there
// with ncursesw, and the sysop's keys read from it in raw mode as DOS keyboard bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/console/console.h"
#include "kit/console/screen.h"

namespace kit::console {

// BIOS keyboard shift flags, as a key was typed with them.
constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;

// One key as the PC keyboard gives it: a character, or 0 and a scan code.
struct DosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  uint8_t shift = 0;
};

// What the start of a terminal's input means.
struct DecodedKey {
  size_t used = 0;     // bytes taken; 0 when they may be the start of a longer sequence
  bool valid = false;  // false for bytes that stand for no PC key (they are dropped)
  DosKey key;
};

// Decodes the key at the start of in[0..n) (n > 0): xterm, VT220, rxvt and Linux
// console sequences, ESC and a letter as Alt+letter, UTF-8 as code page 437. With
// complete true nothing more is coming, so a prefix stands as what it is.
DecodedKey DecodeTerminalKey(const uint8_t* in, size_t n, bool complete);

class TerminalConsole : public Console {
 public:
  // Paints on out_fd and reads keys from in_fd (when that is a terminal). term is the
  // terminal type; null takes TERM. screen is the text screen shown; null takes the
  // process's own (a node monitor shows the copy it receives).
  TerminalConsole(int out_fd, int in_fd, const char* term = nullptr, TextScreen* screen = nullptr);
  ~TerminalConsole() override;

  void WritePlain(std::string_view text) override;
  void SetPlainColor(uint8_t attr) override;
  void ClearPlain() override;
  bool KeyWaiting() override;
  uint8_t ReadKeyByte() override;
  void DiscardKeys() override;
  int KeyboardFd() override;
  // Every key comes through KeyboardFd (none arrives while not painting).
  bool KeysNeedLooking() override { return false; }
  // While painting, a new terminal size is looked for once a second.
  int NextPaintMs() override { return Painting() ? kResizeLookMs : -1; }
  uint8_t ShiftFlags() override { return last_shift_; }
  void ScreenChanged() override;
  void Flush() override;
  void Tone(int hz, int ms) override;
  void Restore() override;

  // True while the screen is painted on the terminal.
  bool Painting() const { return state_ == State::Painting; }
  // How many times the terminal was brought up to date (tests, benchmarks).
  long Paints() const { return paints_; }

  // Shortest time between two paints while text flows.
  static constexpr std::chrono::milliseconds kPaintInterval{15};
  static constexpr int kResizeLookMs = 1000;

 private:
  enum class State { Plain, Painting, Headless, Finished };
  struct PlainOp {
    bool colour;
    uint8_t attr;
    std::string text;
  };

  void Start();
  bool OpenScreen();
  void ArmEmergencyRestore();
  void SetUpColours();
  void Paint();
  bool FollowResize();
  int CursorVisibility(char shape) const;
  void WriteRaw(std::string_view bytes);
  void ReadInput();
  void QueueKey(const DosKey& key);
  void Stop();

  int out_fd_, in_fd_;
  TextScreen* screen_model_;
  bool keyboard_ = false;
  std::string term_;
  bool term_given_ = false;
  HeadlessConsole plain_;
  State state_ = State::Plain;
  void* screen_ = nullptr;  // the ncurses SCREEN
  void* out_file_ = nullptr;
  void* in_file_ = nullptr;
  std::chrono::steady_clock::time_point last_paint_{};
  bool pending_ = false;
  long paints_ = 0;
  int lines_ = 0, cols_ = 0;
  char shown_shape_ = 0;
  bool sounding_ = false;
  std::string shape_seq_;  // DECSCUSR-style cursor shape, when the terminal has one
  std::string shape_reset_;
  bool colours16_ = false, colours8_ = false;
  uint32_t cell_attr_[256] = {};
  short cell_pair_[256] = {};
  wchar_t glyph_[256] = {};
  std::vector<PlainOp> replay_;
  size_t replay_bytes_ = 0;
  // Keys decoded and not yet read; a full buffer drops keys, as the BIOS one does.
  static constexpr int kKeyRoom = 64;
  struct QueuedByte {
    uint8_t byte, shift;
  };
  QueuedByte keys_[kKeyRoom] = {};
  int key_head_ = 0, key_count_ = 0;
  uint8_t last_shift_ = 0;
};

}  // namespace kit::console
