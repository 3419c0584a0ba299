// The ncursesw calls of the terminal painter, reached through one table: bound to
// the library linked in, or (a shared build) loaded only when a console first
// paints, so that a headless node never loads or relocates ncursesw and tinfo.
// Included last, after every other header, for the macros of curses.h.
#pragma once

#include <string>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#if NCURSES_REENTRANT
#error "the painter reads ncurses' screen size and windows as variables"
#endif

namespace kit::console::curses {

// The functions the painter calls, by their ncurses names.
// clang-format off
#define QOR_CURSES_FUNCTIONS(X)                                                                 \
  X(raw) X(noecho) X(nonl) X(meta) X(intrflush) X(keypad) X(leaveok) X(scrollok)               \
  X(typeahead) X(tigetstr) X(tiparm) X(newterm) X(set_term) X(endwin) X(delscreen)             \
  X(has_colors) X(start_color) X(init_pair) X(resizeterm) X(clearok) X(setcchar) X(wmove)      \
  X(wadd_wchnstr) X(curs_set) X(wnoutrefresh) X(doupdate) X(beep)

// ncurses' variables the painter reads: the table's name, then the library's.
#define QOR_CURSES_VARIABLES(X)                                                                 \
  X(stdscr_window, stdscr) X(curscr_window, curscr) X(lines, LINES) X(cols, COLS)              \
  X(colors, COLORS) X(color_pairs, COLOR_PAIRS)
// clang-format on

// Every call and variable, as addresses in the library in use.
struct Calls {
#define QOR_CURSES_MEMBER(name) decltype(&::name) name = nullptr;
  QOR_CURSES_FUNCTIONS(QOR_CURSES_MEMBER)
#undef QOR_CURSES_MEMBER
#define QOR_CURSES_MEMBER(member, name) decltype(&::name) member = nullptr;
  QOR_CURSES_VARIABLES(QOR_CURSES_MEMBER)
#undef QOR_CURSES_MEMBER
};

// The table, ready (the library loaded at the first call of a shared build); null
// with the reason in why when the library cannot be loaded. Asked again after a
// failure, it fails again without another try.
const Calls* LoadCalls(std::string& why);

}  // namespace kit::console::curses
