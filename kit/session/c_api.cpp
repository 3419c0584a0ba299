// The C interface of the installed kit (include/vududa/vududa.h). No exception
// crosses it: each call runs as one step of the program, and a step that ends the
// session (a halt, a run-time error, any other exception) makes the kit's exit
// steps and ends the process with the code the kit would have returned.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/base/door_identity.h"
#include "kit/base/runtime.h"
#include "kit/session/command_line_session.h"
#include "kit/session/session.h"
#include "vududa/vududa.h"
#include "vududa/vududa.hpp"

namespace {

// Whether vududa_start has run.
bool started = false;

// A C string as a view; a null pointer as empty text.
std::string_view View(const char* text) { return text != nullptr ? text : std::string_view(); }

// Runs step inside the kit's frame (see above); returns its value. Before
// vududa_start the layers are not there to call: nothing is done.
template <typename T, typename F>
T Step(F&& step) {
  T value{};
  if (started) kit::base::RunStepOrExit([&] { value = step(); });
  return value;
}

// The same for a step without a value.
template <typename F>
void Step(F&& step) {
  if (started) kit::base::RunStepOrExit(step);
}

}  // namespace

extern "C" {

int vududa_version(void) { return VUDUDA_VERSION_NUMBER; }

int vududa_start(int argc, char** argv, const char* name, const char* version) {
  if (started || name == nullptr || !kit::base::SetDoorIdentity(name, View(version))) return -1;
  if (kit::session::HelpAsked(argc, argv)) {
    std::string help = kit::session::KitHelpText();
    std::fwrite(help.data(), 1, help.size(), stdout);
    std::fflush(stdout);
    std::exit(0);
  }
  started = true;
  kit::session::SetCommandLine(argc, argv);
  kit::base::BeginProgram();
  Step([] {
    kit::session::InitialiseLayers();
    kit::session::StartDoorSession();
  });
  return 0;
}

void vududa_write(const char* text) {
  Step([&] { vududa::WriteText(View(text)); });
}
void vududa_write_line(const char* text) {
  Step([&] { vududa::WriteLine(View(text)); });
}
void vududa_write_plain(const char* text) {
  Step([&] { vududa::WritePlainText(View(text)); });
}
void vududa_write_plain_line(const char* text) {
  Step([&] { vududa::WritePlainLine(View(text)); });
}
void vududa_new_line(void) {
  Step([] { vududa::NewLine(); });
}
void vududa_set_color(int attr) {
  Step([&] { vududa::SetColor(static_cast<uint8_t>(attr)); });
}
void vududa_goto_xy(int col, int row) {
  Step([&] { vududa::GotoXY(static_cast<uint8_t>(col), static_cast<uint8_t>(row)); });
}
void vududa_clear_screen(void) {
  Step([] { vududa::ClearScreen(); });
}

int vududa_get_key(void) {
  return Step<int>([] { return vududa::GetKey(); });
}
int vududa_key_waiting(void) {
  return Step<int>([] { return vududa::KeyWaiting() ? 1 : 0; });
}

vududa_line_outcome vududa_edit_line(char* buffer, int size, int max_len, int flags, int fill) {
  if (!started || buffer == nullptr || size < 1) return VUDUDA_LINE_ABORTED;
  int most = size - 1 < 255 ? size - 1 : 255;
  if (max_len > most) max_len = most;
  if (max_len < 0) max_len = 0;
  return Step<vududa_line_outcome>([&] {
    std::string text(buffer, strnlen(buffer, static_cast<size_t>(size)));
    vududa::LineOptions options;
    options.clear_first = (flags & VUDUDA_EDIT_CLEAR) != 0;
    options.upper_case = (flags & VUDUDA_EDIT_UPPER) != 0;
    options.fill = static_cast<char>(fill);
    vududa::LineOutcome outcome = vududa::EditLine(text, static_cast<uint8_t>(max_len), options);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return outcome == vududa::LineOutcome::Aborted ? VUDUDA_LINE_ABORTED : VUDUDA_LINE_ENTERED;
  });
}

int vududa_caller_name(char* buffer, int size) {
  std::string name = started ? vududa::CallerName() : std::string();
  if (buffer != nullptr && size > 0) {
    size_t n =
        name.size() < static_cast<size_t>(size) ? name.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(name.size());
}

int vududa_time_left(void) { return started ? vududa::MinutesLeft() : 0; }
long vududa_node(void) { return started ? static_cast<long>(vududa::NodeNumber()) : 0; }

void vududa_log_event(const char* word, const char* text) {
  Step([&] { vududa::LogEvent(View(word), View(text)); });
}

void vududa_exit(int code) { kit::base::EndProgram(code); }

}  // extern "C"
