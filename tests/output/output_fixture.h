// A remote session on the fake line, for the output tests: what the door sent is
// read from the line after the queue has been handed over.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/base/session_info.h"
#include "kit/serial/line.h"
#include "kit/serial/port.h"
#include "kit/session/session.h"
#include "tests/support/fakes.h"

namespace output_tests {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.OpenRemote();
    kit::base::Session.AnsiColour = true;
  }

  // The bytes that reached the line since the last call.
  std::string Sent() {
    kit::serial::PushOutput(kit::serial::Port);
    std::string s = kit.line.output;
    kit.line.output.clear();
    return s;
  }

  testing_support::KitFixture kit;
};

}  // namespace output_tests
