// The local/remote decision of the session start and the opening of the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/base/records.h"
#include "kit/base/runtime.h"
#include "kit/base/session_info.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/session/dropfiles.h"
#include "kit/session/session.h"
#include "tests/support/env.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tools/drop_writer.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using kit::serial::Driver;
using kit::serial::Modem;
using kit::serial::Port;
using testing_support::FakeLine;

// A kit whose PCEXPRESS directory is a temporary one and whose device opener hands out a fake
// line. A test sets caller and kit.line first, writes the files, starts the session under kit.Run,
// then reads what happened to the line.
class OpenLineTest : public ::testing::Test {
 protected:
  OpenLineTest() {
    env.Set("PCEXPRESS", dir.path());
    caller.local_logon = false;
    // The device works on kit.line through a pointer, so the recorded state outlives the device
    // and can still be checked once the exit has closed the port. The index is noted before the
    // device is made, so opened counts requests, not successes.
    kit::serial::SetDeviceOpener([this](int index) -> std::unique_ptr<kit::serial::LineDevice> {
      opened.push_back(index);
      return std::make_unique<FakeLine>(&kit.line);
    });
  }

  // Only adds files: with config false, an EXPRESS.CF0 left by an earlier case stays where it is,
  // so a loop over cases has to empty the directory itself.
  void WriteFiles(bool config = true) {
    dir.Write("PCEDOOR.DA0", tools::MakeDoorInfo(caller));
    if (config) dir.Write("EXPRESS.CF0", tools::MakeBoardConfig());
  }

  testing_support::KitFixture kit;
  testing_support::TempDir dir;
  testing_support::ScopedEnv env;
  tools::DemoCaller caller;
  std::vector<int> opened;  // port indices the line layer was asked for
};

// The comm-device byte picks the driver; the line gets DTR, RTS and RTS/CTS flow
// control, and is closed at the exit without dropping the call.
TEST_F(OpenLineTest, OpensTheLineTheDoorInformationNames) {
  struct Case {
    int comm_device;
    Driver driver;
  } cases[] = {{0, Driver::Uart}, {1, Driver::Uart}, {3, Driver::Fossil}, {4, Driver::Uart}};
  for (const Case& c : cases) {
    // All cases share one kit. The event list and opened are compared whole below, so anything
    // left from the case before would fail the next one.
    ResetSession();
    kit.line = {};
    opened.clear();
    caller.comm_device = c.comm_device;
    caller.com_port = 2;
    WriteFiles();
    int code = kit.Run([&] {
      StartSession();
      // A failed ASSERT leaves only this lambda, which keeps the lines below from using a null
      // Port; the checks after Run are still made.
      ASSERT_FALSE(Session.LocalMode);
      ASSERT_NE(Port, nullptr);
      ASSERT_NE(Modem, nullptr);
      EXPECT_TRUE(Session.CarrierCheck);
      EXPECT_EQ(Session.UartDriver, c.driver == Driver::Uart);
      EXPECT_EQ(kit::serial::SelectedDriver(), c.driver);
      EXPECT_FALSE(kit::serial::PortOptionsOn(Port, kit::serial::kOptionDropDtrAtClose));
      // This pair of option bits is expected on for the Fossil driver only; the three Uart rows
      // expect the test to answer false.
      EXPECT_EQ(kit::serial::PortOptionsOn(Port, 0x8000 | 0x2000), c.driver == Driver::Fossil);
      EXPECT_TRUE(kit.line.dtr);
      EXPECT_TRUE(kit.line.rts);
      EXPECT_TRUE(kit.line.flow);
    });
    EXPECT_EQ(code, 0) << c.comm_device;
    EXPECT_EQ(opened, std::vector<int>{1}) << "COM2 is port index 1";
    // The whole list is compared, so any further event between raising DTR and closing the line
    // would fail here.
    EXPECT_EQ(kit.line.events, (std::vector<std::string>{"dtr1", "close"})) << c.comm_device;
    EXPECT_FALSE(kit.line.hupcl) << "closing keeps the call up";
    EXPECT_EQ(Port, nullptr);
  }
}

// A port that cannot be opened ends the door with the driver's status modulo 256;
// a COM byte outside 1..8 is such a port, and no other port is opened for it.
TEST_F(OpenLineTest, APortThatCannotBeOpenedEndsTheDoor) {
  // Rows with comm device 0 expect 202 and rows with 3 expect 134, whether the device is missing
  // or the COM byte is out of range. COM byte 8 is the upper limit and still opens, as index 7.
  struct Case {
    int com_port;
    int comm_device;
    bool device_exists;
    int code;
  } cases[] = {
      {1, 0, false, 202}, {1, 3, false, 134},  {0, 0, true, 202},
      {9, 0, true, 202},  {255, 3, true, 134}, {8, 0, true, 0},
  };
  for (const Case& c : cases) {
    ResetSession();
    kit.line = {};
    kit.console.plain.clear();
    opened.clear();
    caller.com_port = c.com_port;
    caller.comm_device = c.comm_device;
    WriteFiles();
    // This opener notes the index but returns no device, so the check of opened below still proves
    // that exactly one port was tried.
    if (!c.device_exists) {
      kit::serial::SetDeviceOpener([this](int index) {
        opened.push_back(index);
        return std::unique_ptr<kit::serial::LineDevice>();
      });
    }
    int code = kit.Run([] { StartSession(); });
    EXPECT_EQ(code, c.code) << "COM byte " << c.com_port;
    if (c.code != 0) {
      // A COM byte outside 1..8 gets a line of its own before the kit's report.
      std::string reason = c.com_port >= 1 && c.com_port <= 8
                               ? ""
                               : "The door information file names COM port " +
                                     std::to_string(c.com_port) + "; only COM1 to COM8 exist.\r\n";
      EXPECT_EQ(kit.console.plain, reason + "\r\nFailed to open port...\a\r\nError code: " +
                                       std::to_string(c.code) + "\r\n");
    }
    if (c.com_port >= 1 && c.com_port <= 8) {
      EXPECT_EQ(opened, std::vector<int>{c.com_port - 1});
    } else {
      EXPECT_TRUE(opened.empty()) << "COM byte " << c.com_port;
    }
    // Puts the fixture's opener back. Without this the last row, COM byte 8 with a device present,
    // would still get a null device and end with 202.
    kit::serial::SetDeviceOpener([this](int index) -> std::unique_ptr<kit::serial::LineDevice> {
      opened.push_back(index);
      return std::make_unique<FakeLine>(&kit.line);
    });
  }
}

// The carrier is looked at after the line is open, so this end has to close the line as well. The
// file must come back byte for byte, with its 30 minutes untouched.
TEST_F(OpenLineTest, NoCarrierEndsTheDoorWithTheFilesWrittenBack) {
  caller.minutes = 30;
  WriteFiles();
  kit.line.carrier = false;
  int code = kit.Run([] { StartSession(); });
  EXPECT_EQ(code, 99);
  EXPECT_EQ(kit.console.plain, "\r\nNo carrier...\a\r\nError code: 99\r\n");
  EXPECT_EQ(dir.Read("PCEDOOR.DA0"), tools::MakeDoorInfo(caller));
  EXPECT_TRUE(kit.line.closed);
}

// The steps are called one by one because StartSession decides CarrierCheck and LocalMode itself;
// here both are set between reading the files and OpenLine.
TEST_F(OpenLineTest, WithoutCarrierCheckALineWithoutCarrierIsKept) {
  WriteFiles();
  kit.line.carrier = false;
  int code = kit.Run([] {
    BuildBBSPath();
    ReadDoorInfo();
    ReadBoardConfig();
    Session.CarrierCheck = false;  // as -C leaves it
    Session.LocalMode = false;
    OpenLine();
    EXPECT_NE(Port, nullptr);
  });
  EXPECT_EQ(code, 0);
}

// The session is local, and the line never touched, unless both files were read
// and the local-logon flag is off.
TEST_F(OpenLineTest, TheSessionIsLocalWithoutBothFilesOrWithLocalLogon) {
  struct Case {
    const char* name;
    bool door_info, config, local_logon;
    bool local;
  } cases[] = {
      {"both files, remote caller", true, true, false, false},
      {"no configuration file", true, false, false, true},
      {"no door information file", false, true, false, true},
      {"local logon", true, true, true, true},
  };
  for (const Case& c : cases) {
    ResetSession();
    kit.line = {};
    opened.clear();
    // WriteFiles never deletes, so the files of the row before are removed here; otherwise the row
    // without a configuration would find the old one.
    for (const std::string& name : dir.List()) unlink(dir.File(name).c_str());
    caller.local_logon = c.local_logon;
    WriteFiles(c.config);
    // WriteFiles always writes the door information, so the row without it takes the file away
    // again.
    if (!c.door_info) unlink(dir.File("PCEDOOR.DA0").c_str());
    kit.Run([&] {
      StartSession();
      EXPECT_EQ(Session.LocalMode, c.local) << c.name;
      EXPECT_EQ(Session.CarrierCheck, !c.local) << c.name;
      // Both sides are truth values: a local row needs a null Port and a remote row an open one.
      // The check of opened after the run follows the same pattern.
      EXPECT_EQ(Port == nullptr, c.local) << c.name;
    });
    EXPECT_EQ(opened.empty(), c.local) << c.name;
  }
}

}  // namespace
