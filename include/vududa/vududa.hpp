// The kit for a door in C++: everything the common door needs. A door:
//
//   #include <vududa/vududa.hpp>
//   int main(int argc, char** argv) {
//     return vududa::RunDoor(argc, argv, "hello", "1.0", [] {
//       vududa::WritePlainLine("Hello, " + vududa::CallerName() + "!");
//       vududa::WriteText("|11Press any key...|07");
//       vududa::GetKey();
//     });
//   }
#pragma once

#include "vududa/door.hpp"
#include "vududa/files.hpp"
#include "vududa/input.hpp"
#include "vududa/output.hpp"
#include "vududa/version.h"
