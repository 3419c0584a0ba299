// Key reading and the line editor from arbitrary key streams, typed by the caller
// on the line (with its cursor sequences) or by the sysop. The field on the local
// screen must show exactly the text the editor hands back, and key reading alone
// must take any stream.
#include <string>

#include "fuzz/harness.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/console/screen.h"
#include "kit/input/keys.h"
#include "kit/input/line_editor.h"
#include "kit/output/output.h"

namespace {

constexpr int kFieldRow = 5, kFieldCol = 1;

// A sysop's keyboard whose keys typed ahead are kept, so a whole stream can wait.
class TypedAhead : public testing_support::FakeConsole {
 public:
  void DiscardKeys() override {}
};

// What the screen shows from the field's first column on, over width columns.
std::string ShownField(size_t width) {
  const kit::console::TextScreen& s = kit::console::Screen();
  std::string shown;
  for (size_t i = 0; i < width; ++i) {
    shown += static_cast<char>(s.At(kFieldCol + static_cast<int>(i), kFieldRow).ch);
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Kit kit;
  fuzz::Choices in(data, size);
  const uint8_t mode = in.Byte();
  // At most 79 columns from the first, so the field never wraps.
  const uint8_t max_len = static_cast<uint8_t>(in.Byte() % 80);
  uint8_t fill = in.Byte();
  if (fill < 32 || fill == 127) fill = ' ';
  // A preset text of printable bytes (a control byte would act, not show).
  std::string text(in.Take(in.Byte() % 96));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = static_cast<char>(c | 0x40);
  }
  const std::string keys(in.Rest());

  const bool remote = mode & 1;
  if (remote) {
    kit.fixture.OpenRemote();
    kit.fixture.line.input = keys;
  }
  TypedAhead keyboard;
  if (!remote) {
    for (char c : keys) keyboard.PushKey(static_cast<uint8_t>(c));
    kit::console::SetLocal(&keyboard);
  }
  // The stream ends with ENTER when
  // it runs dry, and an editor still waiting long after that is a finding.
  kit.fixture.clock.on_wait = [&](long waited) {
    if (remote && kit.fixture.line.input.empty()) kit.fixture.line.input = "\r";
    if (!remote && keyboard.keys.empty()) keyboard.PushKey('\r');
    if (waited > 24L * 3600 * 1000) fuzz::Fail("the editor never ends");
  };

  bool ended = false;
  kit.fixture.Run([&] {
    if (mode & 2) {
      // Key reading alone, as the menu does it.
      for (size_t i = 0; i < keys.size() + 1; ++i) kit::input::GetKey();
      return;
    }
    kit::output::GotoXY(kFieldCol, kFieldRow);
    kit::input::InputLine(text, max_len, mode & 4, mode & 8, fill);
    ended = true;
  });
  if (!ended) return 0;  // a watchdog or a lost carrier ended the session
  if (text.size() > max_len) fuzz::Fail("the text is longer than its field");
  const std::string shown = ShownField(max_len);
  if (shown.substr(0, text.size()) != text) fuzz::Fail("the field shows other text than held");
  if (shown.find_first_not_of(' ', text.size()) != std::string::npos) {
    fuzz::Fail("the field shows more than the text");
  }
  return 0;
}
