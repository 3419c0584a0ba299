// Colour codes and macros over arbitrary text with arbitrary session fields: the
// first bytes fill the door information and board configuration records (the
// fields the macros read), the rest is the text, expanded step by step and then
// sent through the whole output path in a local session.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/output/codes.h"
#include "kit/output/macros.h"
#include "kit/output/output.h"

namespace {

// Copies up to n bytes of the input over the start of a record; the rest stays zero.
template <size_t N>
void Fill(kit::base::ByteRecord<N>& record, std::string_view bytes) {
  std::memcpy(record.bytes.data(), bytes.data(), bytes.size() < N ? bytes.size() : N);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Kit kit;
  fuzz::Choices in(data, size);
  using kit::base::Session;
  const uint8_t flags = in.Byte();
  Session.PipeCodes = flags & 1;
  Session.TextMacros = flags & 2;
  Session.AtCodes = flags & 4;
  Session.AnsiColour = flags & 8;
  // Two bytes say how much of the input goes into each record.
  const size_t door_len = in.Byte() * 8u, board_len = in.Byte() * 8u;
  Fill(kit::base::DoorInfo, in.Take(door_len));
  Fill(kit::base::BoardConfig, in.Take(board_len));
  const std::string_view text = in.Rest();

  kit::output::Text copy(text.substr(0, kit::output::kMaxText));
  kit::output::ExpandPipeCodes(copy);
  kit::output::ExpandMacros(copy);
  kit::output::ExpandAtCodes(copy);
  if (copy.size() > 64 * 1024) fuzz::Fail("an expansion grew without bound");

  kit.fixture.Run([&] {
    kit::output::WriteText(text);
    kit::output::WriteLine(text);
  });
  return 0;
}
