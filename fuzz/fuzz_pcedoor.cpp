// PC-Express drop-file reading from arbitrary contents: the input is the node's
// PCEDOOR.DA1 and EXPRESS.CF1 (the first two bytes say where the one ends), read as
// the session's start-up reads them and handed back as its exit does.
//
// The other BBSes' drop files (DOOR.SYS, DOOR32.SYS, DORINFO, CHAIN.TXT) are read
// from their bytes alone, and fuzz_dropfile_formats.cpp fuzzes them all.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "kit/base/session_info.h"
#include "kit/session/dropfiles.h"

namespace {

// A private directory for the node's files, made once and named by PCEXPRESS.
const std::string& NodeDir() {
  static const std::string dir = [] {
    char name[] = "/tmp/qor-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) fuzz::Fail("no temporary directory");
    setenv("PCEXPRESS", name, 1);
    return std::string(name) + "/";
  }();
  return dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fuzz::Fail("cannot write a drop file");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = NodeDir();
  fuzz::Kit kit;
  fuzz::Choices in(data, size);
  const size_t split = static_cast<size_t>(in.Byte() | (in.Byte() << 8)) * 4;
  WriteFile(dir + "PCEDOOR.DA1", in.Take(split));
  WriteFile(dir + "EXPRESS.CF1", in.Rest());
  kit::base::Session.NodeNumber = 1;
  kit.fixture.Run([] {
    kit::session::BuildBBSPath();
    kit::session::ReadDoorInfo();
    kit::session::ReadBoardConfig();
    if (kit::base::Session.DoorInfoLoaded) kit::session::WriteBackDoorInfo();
    if (kit::base::Session.ConfigLoaded) kit::session::WriteBackBoardConfig();
  });
  return 0;
}
