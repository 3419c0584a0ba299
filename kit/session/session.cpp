// Session start-up and end: the layers' start-up and reset, StartSession and the
// exit procedure ErrorTrap. The only code that calls every layer.
#include "kit/session/session.h"

#include <charconv>
#include <string>
#include <vector>

#include "kit/base/door_identity.h"
#include "kit/base/files.h"
#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_end.h"
#include "kit/base/session_info.h"
#include "kit/console/console.h"
#include "kit/console/monitor.h"
#include "kit/console/screen.h"
#include "kit/input/wait_key.h"
#include "kit/output/local_screen.h"
#include "kit/output/output.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/serial/rlogin.h"
#include "kit/serial/waits.h"
#include "kit/session/command_line_session.h"
#include "kit/session/door_server.h"
#include "kit/session/dropfiles.h"
#include "kit/session/error_report.h"
#include "kit/session/long_switches.h"
#include "kit/session/node_pool.h"
#include "kit/session/session_log.h"
#include "kit/session/switches.h"
#include "kit/sysop/sysop.h"

namespace kit::session {

// Start-up reads and writes the floor's records throughout.
using namespace base;

namespace {

std::vector<std::string> args;

// The node monitor's settings for this process.
struct MonitorSettings {
  std::string name;  // empty: the door's name
};
MonitorSettings monitor;

void InitRunTimeAndScreen() {
  console::InitialiseConsole();
  console::SetLineSink(&ConsoleLogSink());
  ChainExitProc([] { console::Local().Restore(); });
}
void InitMemory() {}  // allocation failures surface as std::bad_alloc: error 203
// The registry's exit procedure closes every port still open; the session's line
// goes with it, so nothing after it can touch a closed port.
void InitPortRegistry() { ChainExitProc(serial::ReleaseAllLines); }
void InitFossil() {}
void InitUart() { serial::SelectDriver(serial::Driver::Uart); }  // the default driver
void InitTimers() {}  // ticks come from the replaceable clock
void InitSerialLine() {}
void InitDosShell() {}
void InitLocalScreen() { output::AnsiReset(); }
void InitDate() {}
// The key wait reaches the sysop console through its hook.
void InitKitMain() { input::SetSysopHook({sysop::HandleSysopKey, sysop::UpdateStatusBar}); }

// The layers' own start-up, in the kit's fixed order.
constexpr void (*kLayers[])() = {
    InitRunTimeAndScreen, InitMemory,   InitPortRegistry, InitFossil, InitUart,    InitTimers,
    InitSerialLine,       InitDosShell, InitLocalScreen,  InitDate,   InitKitMain,
};

// The kit's default colour strings, used when no board configuration was read.
void FillDefaultColours() {
  static constexpr uint8_t kColours[6] = {7, 9, 15, 1, 14, 11};
  static constexpr StrField kFields[6] = {bc::BoardColor(1), bc::BoardColor(2), bc::BoardColor(3),
                                          bc::BoardColor(4), bc::ChatColor(1),  bc::ChatColor(2)};
  for (int i = 0; i < 6; ++i) {
    BoardConfig.Set(kFields[i], output::ColorSequence(kColours[i]) + "m");
  }
}

// The caller's line, known before any switch acts, so that not even the report of a
// bad switch reaches it (switch pass 1 takes the log's path before its own checks).
void NoteLineSwitch() {
  if (std::string_view line = LongSwitchValue("line"); !line.empty()) {
    serial::SetLineOverride(std::string(line));
    NoteCallerLine();
  }
}

}  // namespace

void SetCommandLine(int argc, char** argv) { args.assign(argv, argv + argc); }

int ArgCount() { return args.empty() ? 0 : static_cast<int>(args.size()) - 1; }

std::string_view Arg(int index) {
  if (index < 0 || index >= static_cast<int>(args.size())) return {};
  return args[static_cast<size_t>(index)];
}

void InitialiseLayers() {
  for (auto init : kLayers) init();
}

// The line open, its descriptors; before that, the device the line will be opened
// on: the --line device, or the COM port's of a remote session.
void NoteCallerLine() {
  console::CallerLine line;
  if (serial::Port != nullptr) {
    line.in_fd = serial::PortPollFd(serial::Port, false);
    line.out_fd = serial::PortPollFd(serial::Port, true);
  }
  bool remote = !Session.LocalMode || serial::Port != nullptr;
  int index = DoorInfo.Get(di::ComPort) - 1;
  // --line=stdio says the door's standard input and output are the caller's, even
  // before (or without) a remote session.
  std::string name = serial::LineOverride();
  if (name.empty() && remote && index >= 0 && index <= 7) name = serial::HostDeviceName(index);
  line.stdio = name == "stdio";
  if (serial::Port == nullptr && !line.stdio && name.starts_with("fd:")) {
    int fd = -1;
    auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), fd);
    if (ec == std::errc() && end == name.data() + name.size()) line.in_fd = line.out_fd = fd;
  } else if (serial::Port == nullptr && !line.stdio) {
    line.device = name;
  }
  console::SetCallerLine(line);
}

void ResetKit() {
  serial::ResetSerial();
  serial::ResetWaits();
  ResetSession();
  ResetNamedDropFile();
  ResetShareMode();
  console::SetCallerLine({});
  console::SetLineSink(nullptr);
  console::StopMonitor();
  monitor = {};
  console::Screen().Reset();
  output::ResetEmulator();
  input::ResetInput();
  sysop::ResetSysop();
  ResetEndNote();
  ResetSessionLog();
  ResetDoorIdentity();
  ResetCommandLineSession();
  ResetNodePool();
}

void StartSession() {
  ChainExitProc(ErrorTrap);
  Session.StartAttr = console::Screen().attr;
  Session.StartVideoMode = 3;  // an 80-column colour text screen
  Session.MonoScreen = Session.StartVideoMode == 7;

  NoteLineSwitch();
  ParseSwitches(1);
  CheckRloginSwitches();
  if (!Session.LineOption.empty()) {
    serial::SetLineOverride(Session.LineOption);
    NoteCallerLine();
  }
  TakePoolNode();
  if (CommandLineSessionGiven() || serial::RloginLine()) {
    ReadCommandLineSession();
  } else if (Session.DropFilePath.empty()) {
    BuildBBSPath();
    ReadDoorInfo();
    ReadBoardConfig();
  } else {
    ReadNamedDropFile();
  }
  // --line names the caller's line: the session is remote on it whatever the drop
  // file's logon says (-L, in pass 2, still makes it local).
  if (!Session.LineOption.empty() && Session.DoorInfoLoaded) Session.LocalMode = false;
  ParseSwitches(2);

  if (Session.MonoScreen) sysop::SetStatusBarColors(0, 0, 15);
  if (!Session.DoorInfoLoaded || !Session.ConfigLoaded) {
    Session.LocalMode = true;
    Session.CarrierCheck = false;
  }
  if (Session.LocalMode) Session.CarrierCheck = false;
  NoteCallerLine();
  if (!Session.LocalMode) {
    OpenLine();
    NoteCallerLine();
  }
  TakeRloginHandshake();
  RefuseWhenPoolFull();
  // A text drop file carries no colours: the kit's own, as without a configuration.
  if (!Session.ConfigLoaded || Session.DropFile != DropKind::PcExpress) FillDefaultColours();
  ArmDropFileWriteBack();
  if (Session.DoorInfoLoaded) {
    // The socket's making is the longest step of the start-up and the caller need
    // not wait for it: it comes once the first screen has gone out.
    serial::DeferToFirstWait(ServeLocalScreen);
    LogSessionStart();
  }
}

void SetMonitorName(std::string_view name) { monitor.name = name; }

const std::string& BoardAppName() { return monitor.name.empty() ? DoorName() : monitor.name; }

// Once the node number is known, named by it whatever set it (-N, --node, the drop
// file). The socket goes at every exit, before ErrorTrap's own steps; a door killed
// outright leaves it for the next one to replace.
void ServeLocalScreen() {
  if (!console::HostConsoleInUse()) return;
  std::string problem;
  if (!console::ServeMonitor(BoardAppName(), static_cast<int>(BbsNodeNumber()), problem)) {
    console::Local().WriteLine("Node monitor: " + problem);
    return;
  }
  ChainExitProc(console::StopMonitor);
}

void ReportStartFailure(std::string_view message, int code) {
  std::string why = std::string(message) + " error code " + std::to_string(code);
  if (!serial::LastDeviceProblem().empty()) why += " (" + serial::LastDeviceProblem() + ")";
  NoteEnd(EndReason::StartFault, why);
  console::Console& con = console::Local();
  con.WritePlain("\r\n");
  con.WritePlain(message);
  con.WriteLine("\a");
  con.WriteLine("Error code: " + std::to_string(code));
  Halt(code);
}

void RefuseConnection(std::string_view to_caller, std::string_view why, int code) {
  NoteEnd(EndReason::Refused, why);
  if (!to_caller.empty() && serial::LineInUse()) {
    std::string line = std::string(to_caller) + "\r\n";
    serial::PutChars(serial::Port, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    serial::PushOutput(serial::Port);
  }
  console::Local().WriteLine("Refused: " + std::string(why));
  Halt(code);
}

void ErrorTrap() {
  LogSessionEnd();  // first, so that nothing the steps below meet can lose it
  if (Session.DoorInfoLoaded) WriteBackDoorInfo();
  if (Session.ConfigLoaded) WriteBackBoardConfig();
  if (Session.ReportRunErrors && Pending.pending) {
    ErrorReport();
    ExitCode = 0;
    Pending = {};
    output::NewLine();
  }
  if (serial::LineInUse()) {
    serial::SerialPort* port = serial::Port;
    if (serial::CarrierDetect(port) && !serial::TransmitterEmpty(port)) {
      serial::DrainOutput(port, 10);
    }
    serial::FlushInput(port);
    serial::CloseSessionLine();
    Session.CarrierCheck = false;
  }
  ResetShareMode();
  console::Screen().attr = Session.StartAttr;
  output::ShowCursor();
  console::Local().Flush();
}

}  // namespace kit::session
