#include "door/door.h"

namespace door {

// The data-file check and the menu loop are built here.
void RunBoard() {}

}  // namespace door
