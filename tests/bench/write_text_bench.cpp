// WriteText of a typical menu line: colour codes of both families and one macro,
// sent to a remote caller with the local echo headless.
#include <benchmark/benchmark.h>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/output/output.h"
#include "tests/support/fakes.h"

namespace {

// 80 characters before expansion.
constexpr char kLine[] =
    "@X1FHi |14@USERNAME@|07, pick @X0EA@X07dd, @X0EL@X07ist or @X0EQ@X07uit, Enter: ";
static_assert(sizeof kLine - 1 == 80);

void BM_WriteTextTypicalLine(benchmark::State& state) {
  testing_support::KitFixture kit;
  kit.OpenRemote();
  kit::base::Session.AnsiColour = true;
  kit::base::DoorInfo.SetStr(kit::base::di::kUserName, kit::base::di::kUserNameRoom, "JOHN DOE");
  for (auto _ : state) {
    kit::output::WriteText(kLine);
    kit.line.output.clear();
    kit.console.plain.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteTextTypicalLine);

}  // namespace

BENCHMARK_MAIN();
