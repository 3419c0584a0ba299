#include "kit/base/runtime.h"
#include "kit/serial/line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

#include "kit/base/session_info.h"
#include "kit/console/screen.h"
#include "kit/serial/port.h"
#include "kit/serial/waits.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"

namespace {

using namespace kit::base;
using namespace kit::session;
using kit::serial::Modem;
using kit::serial::Port;

class RuntimeTest : public ::testing::Test {
 protected:
  testing_support::KitFixture kit;
};

[[noreturn]] void HaltDeep(int depth, int code) {
  if (depth == 0) Halt(code);
  HaltDeep(depth - 1, code);
}

// Every way out of the door runs the exit procedure once and leaves its code.
TEST_F(RuntimeTest, ErrorTrapRunsOnEveryExitPath) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int code;
  } cases[] = {
      {"return", [] {}, 0},
      {"halt from depth", [] { HaltDeep(20, 7); }, 7},
      {"run-time error", [] { KIT_RUN_ERROR(100); }, 0},
      {"uncaught exception", [] { throw std::runtime_error("x"); }, 0},
      {"out of memory", [] { throw std::bad_alloc(); }, 0},
      {"SIGTERM",
       [] {
         raise(SIGTERM);
         kit::serial::GiveUpTimeSlice();
       },
       99},
      {"SIGHUP",
       [] {
         raise(SIGHUP);
         kit::serial::GiveUpTimeSlice();
       },
       99},
      // An interrupt and a quit once killed the door outright, with nothing put back.
      {"SIGINT",
       [] {
         raise(SIGINT);
         kit::serial::GiveUpTimeSlice();
       },
       99},
      {"SIGQUIT",
       [] {
         raise(SIGQUIT);
         kit::serial::GiveUpTimeSlice();
       },
       99},
  };
  for (const Case& c : cases) {
    int runs = 0;
    int code = kit.Run([&] {
      ChainExitProc([&] { ++runs; });  // stands in for a platform layer's procedure
      StartSession();
      kit::console::Screen().attr = 0x1F;
      c.end();
    });
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(runs, 1) << c.name;
    EXPECT_EQ(kit::console::Screen().attr, 7) << c.name << ": ErrorTrap restores the attribute";
    EXPECT_FALSE(Pending.pending) << c.name;
    EXPECT_EQ(UnchainExitProc(), nullptr) << c.name;
  }
}

// A file-size limit makes a write fail; the signal that comes with it must not end
// the door.
TEST_F(RuntimeTest, TheFileSizeSignalIsNoKill) {
  bool after = false;
  EXPECT_EQ(kit.Run([&] {
    raise(SIGXFSZ);
    kit::serial::GiveUpTimeSlice();
    after = true;
  }),
            0);
  EXPECT_TRUE(after);
}

// Descriptors 0 to 2 left closed by the BBS are opened on /dev/null before the kit
// opens anything, so its signal pipe never stands in for the caller's line.
TEST_F(RuntimeTest, ClosedStandardDescriptorsAreFilledFirst) {
  for (int closed : {0, 1, 2, -1}) {
    SCOPED_TRACE(closed);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (closed >= 0) {
        close(closed);
      } else {
        close(0);
        close(1);
        close(2);
      }
      int code = RunProgram([] {},
                            [closed] {
                              struct stat st {};
                              for (int fd = 0; fd <= 2; ++fd) {
                                if (fstat(fd, &st) != 0) Halt(10 + fd);
                              }
                              if (closed >= 0 && (fstat(closed, &st) != 0 || !S_ISCHR(st.st_mode)))
                                Halt(13);
                              if (SignalFd() >= 0 && SignalFd() <= 2) Halt(20);
                            });
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(RuntimeTest, RunErrorCarriesItsSourceLocation) {
  try {
    KIT_RUN_ERROR(2);
  } catch (const RunError& e) {
    EXPECT_EQ(e.number, 2);
    EXPECT_EQ(e.where_file, SourceHash("runtime_test.cpp"));
    EXPECT_EQ(e.where_file, SourceHash("some/dir/runtime_test.cpp"));
    EXPECT_GT(e.where_line, 0);
    return;
  }
  FAIL();
}

// A lost carrier while ErrorTrap reports an error still ends with 99, and the
// port registry's procedure still closes the line.
TEST_F(RuntimeTest, HaltInsideErrorTrapEndsWithItsOwnCode) {
  int code = kit.Run([&] {
    StartSession();
    kit.OpenRemote();
    kit.line.carrier = false;
    KIT_RUN_ERROR(101);
  });
  EXPECT_EQ(code, 99);
  EXPECT_NE(kit.console.plain.find("No carrier..., Exiting with error level 99.\r\n"),
            std::string::npos);
  EXPECT_TRUE(kit.line.closed);
  EXPECT_EQ(Port, nullptr) << "the console's restore after it must not see a closed port";
  EXPECT_EQ(kit.console.restores, 1);
}

TEST_F(RuntimeTest, ExitProceduresRunNewestFirstEachOnce) {
  std::string order;
  int code = kit.Run([&] {
    ChainExitProc([&] { order += "a"; });
    ChainExitProc([&] {
      order += "b";
      Halt(3);
    });
    ChainExitProc([&] { order += "c"; });
  });
  EXPECT_EQ(order, "cba");
  EXPECT_EQ(code, 3);
}

// Work left for the first wait runs there once, after the output queued before it
// has gone to the line; a door that ends before it waits never starts it, even when
// an exit procedure waits.
TEST_F(RuntimeTest, WorkDeferredToTheFirstWait) {
  static int runs;
  static std::string sent_then;
  static testing_support::KitFixture* fixture;
  fixture = &kit;
  auto work = [] {
    ++runs;
    sent_then = fixture->line.output;
  };
  runs = 0;
  kit.OpenRemote();
  kit.Run([&] {
    kit::serial::DeferToFirstWait(work);
    const uint8_t menu[] = {'m', 'e', 'n', 'u'};
    kit::serial::PutChars(Port, menu, sizeof menu);
    EXPECT_EQ(runs, 0);
    kit::serial::GiveUpTimeSlice();
    kit::serial::GiveUpTimeSlice();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sent_then, "menu");

  runs = 0;
  kit.Run([&] {
    kit::serial::DeferToFirstWait(work);
    ChainExitProc([] { kit::serial::GiveUpTimeSlice(); });
    Halt(0);
  });
  EXPECT_EQ(runs, 0);
}

}  // namespace
