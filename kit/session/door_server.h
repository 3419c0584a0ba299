// A session that comes to a door server by rlogin: the switches, the handshake
// read before the session runs, and the check of the calling BBS's secret.
#pragma once

#include <string_view>

namespace kit::session {

// How long a client has for the whole handshake, on the kit's clock.
constexpr int kRloginHandshakeMs = 10000;
// The exit code of a connection refused for its handshake or its secret.
constexpr int kRloginRefusedCode = 6;

// --rlogin, --rlogin=first, --rlogin=second: which name of the handshake is the
// caller's (the second without a value).
void SetRloginSwitch(std::string_view value);
// --rlogin-secret=FILE: the other name must equal the first line of FILE, a regular
// file that other users cannot read or write; read at once and kept only in memory.
void SetRloginSecretSwitch(std::string_view value);
// After switch pass 1: --rlogin needs --line and goes with neither --caller,
// --dropfile nor --telnet; --rlogin-secret needs --rlogin.
void CheckRloginSwitches();
// With --rlogin, once the line is open: waits for the handshake and makes its caller
// the session's; a malformed, over-long or slow handshake, or a secret that does not
// match, ends the door (kRloginRefusedCode), a client that leaves ends it as a lost
// carrier. A local session (-L) has no handshake and is refused as a bad argument.
void TakeRloginHandshake();

}  // namespace kit::session
