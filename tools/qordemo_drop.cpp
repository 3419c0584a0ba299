// Writes a demo caller's drop files: qordemo-drop DIR NODE
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/dropgen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR NODE\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  std::string node = argv[2];
  // Each temporary stream closes its file when the statement ends.
  std::ofstream(dir + "/PCEDOOR.DA" + node, std::ios::binary) << tools::MakeDoorInfo({});
  std::ofstream(dir + "/EXPRESS.CF" + node, std::ios::binary) << tools::MakeBoardConfig();
  return 0;
}
