#include "kit/serial/port.h"

namespace kit::serial {

// The Linux line layer opens ttys, descriptors and stdio here.
std::unique_ptr<LineDevice> OpenHostDevice(int) { return nullptr; }

}  // namespace kit::serial
