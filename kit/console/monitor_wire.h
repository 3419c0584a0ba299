// The node monitor's wire and places: the small versioned messages between a door
// serving its local screen and qorreq-monitor, and where each node's socket lives.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/console/screen.h"

namespace kit::console::wire {

// Every message is its length (two bytes, little-endian, not counting themselves)
// followed by that many bytes, the first of which is its type.
constexpr uint8_t kVersion = 1;

// From the monitor: kHello, version, mode; then kKey, character, scan code, shift
// flags (one PC key, as the keyboard gives it).
constexpr uint8_t kHello = 'H', kKey = 'K';
constexpr uint8_t kModeList = 'L', kModeWatch = 'W', kModeType = 'T';
constexpr size_t kHelloSize = 3, kKeySize = 4;
// The longest message a monitor sends; anything longer is garbage.
constexpr size_t kMaxMonitorMessage = 4;

// From the door: kFacts and the facts (the answer to a listing), or kScreen, the
// cursor (column, screen row, shape), the 80x25 cells (character, attribute) and the
// facts. The facts start with the version.
constexpr uint8_t kFacts = 'F', kScreen = 'S';
constexpr size_t kCellBytes = TextScreen::kCols * TextScreen::kRows * 2;
// Where the "this monitor may type" byte stands in a whole screen message (length,
// type, cursor, cells, then the facts' version and node).
constexpr size_t kScreenMayTypeAt = 2 + 1 + 3 + kCellBytes + 2;

// What a monitor learns about a node besides its screen.
struct Facts {
  uint8_t version = kVersion;
  uint8_t node = 0;
  bool may_type = false;      // this monitor's keys reach the door
  int16_t minutes_left = 0;   // the caller's time left
  uint16_t idle_seconds = 0;  // since the screen last changed
  std::string caller;         // code page 437, as the drop file has it
  std::string doing;          // the text of the row the cursor is on
};

// Appends one whole message of type with body to out.
void AppendMessage(std::string& out, uint8_t type, std::string_view body);
// Appends the facts as a message body part.
void AppendFacts(std::string& out, const Facts& facts);
// Appends the cursor and cells of screen as a screen message body part.
void AppendScreen(std::string& out, const TextScreen& screen);

// The longest message a monitor takes from a door: a screen and the longest facts.
constexpr size_t kMaxDoorMessage = 3 + kCellBytes + 256;
// Takes one whole message (type and body) off the front of buffer, as a monitor
// reads a door; false when none is complete yet. A length out of all reason sets
// broken: the end of the talk.
bool TakeMessage(std::string& buffer, std::string& message, bool& broken);

// Reads facts from in (a body after its type byte); false when malformed.
bool ParseFacts(std::string_view in, Facts& facts);
// Reads a screen message body (after its type byte) into screen and facts, marking
// the changed rows dirty; false when malformed.
bool ParseScreen(std::string_view in, TextScreen& screen, Facts& facts);

// Where the users' node sockets may live: the login manager's run-time directory of
// each user (<run_user>/<uid>, what XDG_RUNTIME_DIR names in a login session) and
// the temporary directory. Tests move both.
struct SocketBases {
  std::string run_user = "/run/user";
  std::string tmp = "/tmp";
};

// The name of the one directory per user under which every door on the kit keeps
// its nodes' sockets, so that one monitor finds every door's nodes by looking in a
// single place of each user's.
inline constexpr std::string_view kSocketDirName = "vududa";

// Whether path is a directory (not a symbolic link) owned by uid with no access for
// anyone else.
bool IsPrivateDirectory(const std::string& path, uid_t uid);

// The directory of every door's node sockets for uid, from the uid alone so that a
// monitor finds it from any environment: <run_user>/<uid>/vududa when
// <run_user>/<uid> is private to uid, else <tmp>/vududa-<uid>. In it, a directory
// for each door (its name) and in that one for each board.
std::string SocketRoot(uid_t uid, const SocketBases& bases = {});
// The root of this process's effective user, where its doors serve their nodes.
std::string SocketRoot();

// A directory holding doors' node sockets, and the user whose doors made it.
struct SocketPlace {
  std::string dir;
  uid_t uid = 0;
};
// The roots a monitor of uid searches: both of uid's own; with every_user (root),
// those of every user found under the bases as well. Only directories private to
// the user their name gives are returned, so nobody can plant nodes for another.
std::vector<SocketPlace> SocketPlaces(uid_t uid, bool every_user, const SocketBases& bases = {});

// A board's name among them: the base name of its working directory and a hash of
// the whole path, so two boards on one host never share a directory.
std::string BoardId(std::string_view board_dir);
// The socket of node on the board with id, for the door named door, under root.
std::string NodeSocketPath(std::string_view root, std::string_view door, std::string_view board_id,
                           int node);
// Makes top and every directory from it down to dir (which lies under top) private
// to this user: mode 0700, owned by us, no symbolic link; those that exist must be
// so already. False, with the reason, when one cannot be or is not so.
bool MakePrivateDirectories(const std::string& top, const std::string& dir, std::string& problem);

}  // namespace kit::console::wire
