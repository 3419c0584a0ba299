// The door's name and version, and the names made from them.
#include "kit/base/door_identity.h"

namespace kit::base {

namespace {

// Keeps one name and version for the whole process; the getters lend references to them, so a
// reference held by a caller shows later changes.
constexpr size_t kMaxDoorName = 32;

struct DoorIdentity {
  std::string name{kDefaultDoorName};
  std::string version;
};
DoorIdentity identity;

}  // namespace

bool ValidDoorName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDoorName) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool SetDoorIdentity(std::string_view name, std::string_view version) {
  if (!ValidDoorName(name)) return false;
  identity.name = name;
  identity.version = version;
  return true;
}

const std::string& DoorName() { return identity.name; }

const std::string& DoorVersion() { return identity.version; }

std::string LogVariableName() {
  std::string var;
  for (char c : identity.name) {
    // Digits and '_' pass unchanged; "my-door2" and "my_door2" both give MY_DOOR2_LOG, so such
    // doors share one variable.
    var += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return var + "_LOG";
}

// The fresh value takes its name from the member's initializer and leaves the version empty.
void ResetDoorIdentity() { identity = {}; }

}  // namespace kit::base
