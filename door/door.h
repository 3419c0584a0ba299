// The QOR Wishboard: the request board door.
#pragma once

namespace door {

// The door program: the session, the start-up checks, then the menu.
void RunDoor();

// The board itself once the session runs: data-file check and the menu loop.
void RunBoard();

}  // namespace door
