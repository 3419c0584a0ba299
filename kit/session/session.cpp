#include "kit/session/session.h"

#include <string>
#include <vector>

#include "kit/console/console.h"
#include "kit/console/screen.h"
#include "kit/console/sysop.h"
#include "kit/output/local_screen.h"
#include "kit/output/output.h"
#include "kit/session/dropfiles.h"
#include "kit/session/error_report.h"
#include "kit/session/files.h"
#include "kit/session/records.h"
#include "kit/session/runtime.h"
#include "kit/session/session_info.h"
#include "kit/session/switches.h"

namespace kit::session {

SessionInfo Session;
DoorInfoRecord DoorInfo;
BoardConfigRecord BoardConfig;
serial::SerialPort* Port = nullptr;
serial::ModemLink* Modem = nullptr;

namespace {

std::vector<std::string> args;

void InitRunTimeAndScreen() {
  console::InitialiseConsole();
  ChainExitProc([] { console::Local().Restore(); });
}
void InitMemory() {}  // allocation failures surface as std::bad_alloc: error 203
// The registry's exit procedure closes every port still open; the session's line
// goes with it, so nothing after it can touch a closed port.
void InitPortRegistry() {
  ChainExitProc([] {
    serial::CloseAllPorts();
    Port = nullptr;
    serial::DoneModem(Modem);
    Modem = nullptr;
  });
}
void InitFossil() {}
void InitUart() { serial::SelectDriver(serial::Driver::Uart); }  // the default driver
void InitTimers() {}  // ticks come from the replaceable clock
void InitSerialLine() {}
void InitDosShell() {}
void InitLocalScreen() { output::AnsiReset(); }
void InitDate() {}
void InitKitMain() {}

// The layers' own start-up, in the kit's fixed order.
constexpr void (*kLayers[])() = {
    InitRunTimeAndScreen, InitMemory, InitPortRegistry, InitFossil,      InitUart,   InitTimers,
    InitSerialLine,       InitDosShell, InitLocalScreen,  InitDate,        InitKitMain,
};

// The kit's default colour strings, used when no board configuration was read.
void FillDefaultColours() {
  static constexpr uint8_t kColours[6] = {7, 9, 15, 1, 14, 11};
  static constexpr size_t kOffsets[6] = {bc::kBoardColors[0], bc::kBoardColors[1],
                                         bc::kBoardColors[2], bc::kBoardColors[3],
                                         bc::kChatColors[0],  bc::kChatColors[1]};
  for (int i = 0; i < 6; ++i) {
    BoardConfig.SetStr(kOffsets[i], bc::kColorRoom, output::ColorSequence(kColours[i]) + "m");
  }
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  args.assign(argv, argv + argc);
}

int ArgCount() { return args.empty() ? 0 : static_cast<int>(args.size()) - 1; }

std::string_view Arg(int index) {
  if (index < 0 || index >= static_cast<int>(args.size())) return {};
  return args[static_cast<size_t>(index)];
}

void InitialiseLayers() {
  for (auto init : kLayers) init();
}

void StartSession() {
  ChainExitProc(ErrorTrap);
  Session.StartAttr = console::Screen().attr;
  Session.StartVideoMode = 3;  // an 80-column colour text screen
  Session.MonoScreen = Session.StartVideoMode == 7;

  ParseSwitches(1);
  BuildBBSPath();
  ReadDoorInfo();
  ReadBoardConfig();
  ParseSwitches(2);

  if (Session.MonoScreen) console::SetStatusBarColors(0, 0, 15);
  if (!Session.DoorInfoLoaded || !Session.ConfigLoaded) {
    Session.LocalMode = true;
    Session.CarrierCheck = false;
  }
  if (Session.LocalMode) {
    Session.CarrierCheck = false;
  } else {
    OpenLine();
  }
  if (!Session.ConfigLoaded) FillDefaultColours();
}

void ReportStartFailure(std::string_view message, int code) {
  console::Console& con = console::Local();
  con.WritePlain("\r\n");
  con.WritePlain(message);
  con.WriteLine("\a");
  con.WriteLine("Error code: " + std::to_string(code));
  Halt(code);
}

void ErrorTrap() {
  if (Session.DoorInfoLoaded) WriteBackDoorInfo();
  if (Session.ConfigLoaded) WriteBackBoardConfig();
  if (Session.ReportRunErrors && Pending.pending) {
    ErrorReport();
    ExitCode = 0;
    Pending = {};
    output::NewLine();
  }
  if (!Session.LocalMode && Port != nullptr) {
    if (serial::CarrierDetect(Port) && !serial::TransmitterEmpty(Port)) {
      serial::DrainOutput(Port, 10);
    }
    serial::FlushInput(Port);
    serial::ClosePort(Port);
    Port = nullptr;
    Session.CarrierCheck = false;
    serial::DoneModem(Modem);
    Modem = nullptr;
  }
  ResetShareMode();
  console::Screen().attr = Session.StartAttr;
  output::ShowCursor();
  console::Local().Flush();
}

void ResetSession() {
  Session = SessionInfo{};
  DoorInfo = DoorInfoRecord{};
  BoardConfig = BoardConfigRecord{};
  Port = nullptr;
  Modem = nullptr;
}

}  // namespace kit::session
