// Nodes for a door server: each connection takes the lowest free node number of a
// pool and holds it by a lock on a file of its own, which the system gives back when
// the door's descriptor closes, however the door ends.
#pragma once

#include <string>
#include <string_view>

namespace kit::session {

// The pool's size when --nodes does not say.
constexpr int kDefaultPoolNodes = 32;
// The exit code of a connection that finds every node taken.
constexpr int kNoFreeNodeCode = 5;

// The lowest node from 1 to nodes whose file dir/node<N>.lock no other process holds
// locked, now locked for this one through lock_fd; 0 when all are held; -1, with the
// reason, when dir (private to this user from top down) or a file cannot be made.
int TakeFreeNode(const std::string& top, const std::string& dir, int nodes, int& lock_fd,
                 std::string& problem);

// --node=auto and --nodes=N.
void SetAutoNodeSwitch();
// A --node=N after --node=auto.
void CancelAutoNodeSwitch();
void SetNodesSwitch(std::string_view value);
bool AutoNodeAsked();
// For --node=auto: takes the board's lowest free node (in the private directory of
// the door's node sockets) as the session's node, --node's way. A full pool is
// noted for RefuseWhenPoolFull; a directory that cannot be made ends the start.
void TakePoolNode();
// After the line is open: a connection that found no free node gets one line and
// ends with kNoFreeNodeCode.
void RefuseWhenPoolFull();
// The node given back, the switches forgotten (ResetKit).
void ResetNodePool();

}  // namespace kit::session
