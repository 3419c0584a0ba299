// The board's own credit texts. Their lengths are fixed: the menu and the status
// bar are laid out around them.
#pragma once

#include <string_view>

namespace door {

// Shown centred in the status bar; "^" switches between normal and highlight.
inline constexpr std::string_view kStatusCredit =
    "^QOR Wishboard v1.o^ - tell the sysop what you wish ^QOR crew^";
static_assert(kStatusCredit.size() == 62);

// The menu's title row.
inline constexpr std::string_view kTitleCredit = "QOR Wishboard v1.o by QOR crew!";
static_assert(kTitleCredit.size() == 31);

// After the "Cmnd:" brackets.
inline constexpr std::string_view kMenuCredit = "a QOR crew release!";
static_assert(kMenuCredit.size() == 19);

// The last line of every screen that ends the door.
inline constexpr std::string_view kExitCredit =
    "   QOR Wishboard v1.o - thanks for your wishes, see you next call!";

// The seed record's credit lines.
inline constexpr std::string_view kSeedAuthor = "[QOR] (the coder)";
static_assert(kSeedAuthor.size() == 17);
inline constexpr std::string_view kSeedCredit = "made by the QOR crew on the VUDUdA 2.67 kit!";
static_assert(kSeedCredit.size() == 44);

// The one line a caller reads when the data file stayed locked past the bound and
// the request went to a file of its own for the sysop.
inline constexpr std::string_view kKeptForSysop =
    "The datafile is busy: your request was kept for the sysop.";

}  // namespace door
