// A command line for the kit's start-up, as the process would get it, kept alive
// for the session.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kit/session/session.h"

namespace testing_support {

class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "door");
    for (std::string& a : args_) argv_.push_back(a.data());
    kit::session::SetCommandLine(static_cast<int>(argv_.size()), argv_.data());
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace testing_support
