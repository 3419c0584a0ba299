// Opening the caller's line as the door information record names it.
#include <string>

#include "kit/base/records.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/session/dropfiles.h"
#include "kit/session/session.h"

namespace kit::session {

// Start-up reads and writes the floor's records throughout.
using namespace base;

namespace {

constexpr uint8_t kFossilDevice = 3;
constexpr int kBufferSize = 5000;
constexpr uint16_t kFossilOptions = 0x8000 | 0x2000;
constexpr int kFifoTriggerLevel = 8;

// The PC interrupt vector of a hardware IRQ (0 for an IRQ no port can use).
int IrqVector(int irq) {
  if (irq >= 2 && irq <= 7) return 8 + irq;
  if (irq >= 8 && irq <= 15) return 112 + irq - 8;
  return 0;
}

}  // namespace

// Opens the caller's line with the driver and port the door information record
// names; a port that cannot be opened, or a line without carrier, ends the door.
void OpenLine() {
  using namespace serial;
  Port = nullptr;
  Session.UartDriver = DoorInfo.Get(di::CommDevice) != kFossilDevice;
  SelectDriver(Session.UartDriver ? Driver::Uart : Driver::Fossil);
  // COM1..COM8 are port indices 0..7; any other value fails the open below. A line
  // named for the run (--line) is every port's, so a local logon's 0 takes COM1.
  int index = static_cast<int>(DoorInfo.Get(di::ComPort)) - 1;
  if (!LineOverride().empty() && (index < 0 || index > 7)) index = 0;

  if (Session.UartDriver) {
    int irq = BoardConfig.Get(bc::Irq);
    int base = BoardConfig.Get(bc::BaseAddress);
    if (irq != 0 && base != 0) SetUartResources(index, base, irq, IrqVector(irq));
    int standard = StandardUartBase(index);
    DetectUart(standard);
    if (!FifoEnabled(standard)) SetFifo(standard, true, kFifoTriggerLevel);
  }

  Port = OpenPort(index, kBufferSize, kBufferSize);
  if (PortStatus != 0) {
    // One line for the sysop on what went wrong, then the kit's own report.
    if (!LineOverride().empty() && !LastDeviceProblem().empty()) {
      console::Local().WriteLine(LineOverrideSource() + ": " + LastDeviceProblem());
    } else if (index < 0 || index > 7) {
      console::Local().WriteLine("The door information file names COM port " +
                                 std::to_string(index + 1) + "; only COM1 to COM8 exist.");
    } else if (!LastDeviceProblem().empty()) {
      console::Local().WriteLine("COM" + std::to_string(index + 1) + ": " + LastDeviceProblem());
    }
    ReportStartFailure("Failed to open port...", PortStatus % 256);
  }
  if (Session.CarrierCheck && !CarrierDetect(Port)) ReportStartFailure("No carrier...", 99);

  if (!Session.UartDriver) SetPortOptions(Port, kFossilOptions);
  SetDTR(Port, true);
  SetRTS(Port, true);
  SetFlowControl(Port, true, 4000, 500, kFlowRtsCts);
  Modem = InitModem(Port);
  // Closing the line later must leave the call up.
  if (PortOptionsOn(Port, kOptionDropDtrAtClose)) ClearPortOptions(Port, kOptionDropDtrAtClose);
}

}  // namespace kit::session
