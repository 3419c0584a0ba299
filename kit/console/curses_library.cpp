// The ncursesw calls of the terminal painter: bound to the linked library, or
// loaded with the dynamic loader the first time a console paints.
#include <string>
#include <type_traits>

#ifdef QOR_LATE_CURSES
#include <dlfcn.h>
#endif

#include "kit/console/curses_library.h"

namespace kit::console::curses {

namespace {

#define QOR_STRING(x) #x
#define QOR_SONAME(major) "libncursesw.so." QOR_STRING(major)

// The library of the headers the painter was built with (tinfo comes with it).
[[maybe_unused]] constexpr const char* kLibrary = QOR_SONAME(NCURSES_VERSION_MAJOR);

// The table filled once: true when every entry has its address.
bool Fill(Calls& calls, std::string& why) {
#ifdef QOR_LATE_CURSES
  // Local to the table, never unloaded: no symbol of it can take the place of
  // another library's, and a second console finds it ready.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    why = reason != nullptr ? reason : kLibrary;
    return false;
  }
  auto find = [&](auto& entry, const char* name) {
    void* address = dlsym(library, name);
    if (address == nullptr && why.empty()) why = std::string(kLibrary) + ": no " + name;
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
  };
#define QOR_CURSES_FIND(name) find(calls.name, #name);
  QOR_CURSES_FUNCTIONS(QOR_CURSES_FIND)
#undef QOR_CURSES_FIND
#define QOR_CURSES_FIND(member, name) find(calls.member, #name);
  QOR_CURSES_VARIABLES(QOR_CURSES_FIND)
#undef QOR_CURSES_FIND
  return why.empty();
#else
  (void)why;
#define QOR_CURSES_BIND(name) calls.name = &::name;
  QOR_CURSES_FUNCTIONS(QOR_CURSES_BIND)
#undef QOR_CURSES_BIND
#define QOR_CURSES_BIND(member, name) calls.member = &::name;
  QOR_CURSES_VARIABLES(QOR_CURSES_BIND)
#undef QOR_CURSES_BIND
  return true;
#endif
}

}  // namespace

const Calls* LoadCalls(std::string& why) {
  static std::string failure;
  static const Calls* const ready = [] {
    static Calls calls;
    return Fill(calls, failure) ? &calls : nullptr;
  }();
  if (ready == nullptr) why = failure;
  return ready;
}

}  // namespace kit::console::curses
