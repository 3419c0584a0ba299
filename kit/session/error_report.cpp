// The framed run-time error report shown to caller and sysop.
#include "kit/session/error_report.h"

#include <cstdio>
#include <string>

#include "kit/base/runtime.h"
#include "kit/input/wait_key.h"
#include "kit/output/output.h"

namespace kit::session {

// Start-up reads and writes the floor's records throughout.
using namespace base;

namespace {

// The class of an error number, by its range.
std::string_view ErrorClass(uint8_t number) {
  if (number >= 1 && number <= 99) return "DOS ERROR";
  if (number >= 100 && number <= 149) return "I/O ERROR";
  if (number >= 150 && number <= 199) return "CRITICAL ERROR";
  if (number >= 200 && number <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

// The message of an error number; numbers without one share the catch-all text.
std::string_view ErrorMessage(uint8_t number) {
  switch (number) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Bad file handle";
    case 12:
      return "Bad file access code";
    case 15:
      return "Bad drive number";
    case 16:
      return "Can't remove current dir";
    case 17:
      return "Can't rename across drives";
    case 100:
      return "Disk read error, read past eof on Typed File";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Bad numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Unknown diskette unit";
    case 152:
      return "Drive not ready";
    case 153:
      return "Unknown command";
    case 154:
      return "CRC error in data";
    case 155:
      return "Bad drive request structure length";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown diskette type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check";
    case 202:
      return "Stack overflow";
    case 203:
      return "Heap overflow (Not enough memory to run)";
    case 204:
      return "Bad pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Bad floating point operation";
    default:
      return "Unkown.";
  }
}

}  // namespace

std::string_view RunErrorMessage(uint8_t number) { return ErrorMessage(number); }

namespace {

// A run of n rule characters (CP437 single horizontal line).
std::string Rule(size_t n) { return std::string(n, '\xC4'); }

}  // namespace

// The framed report of the pending error, to caller and local screen alike; ErrorTrap
// then sets exit code 0, clears the error and ends the report with a NewLine.
void ErrorReport() {
  input::SetPipeColor(7, 0);
  output::ClearScreen();
  output::NewLine();
  output::NewLine();
  output::NewLine();
  output::WriteLine("  * VUDUdA has trapped a runtime error.");
  output::NewLine();
  output::WriteLine("  This is NOT a VUDUdA error, VUDUdA is just reporting the error so");
  output::WriteLine("  you may inform the author of the error or take precautions not to");
  output::WriteLine("  let an error in a door ruine your bbs.");
  output::NewLine();
  output::WriteLine("  " + Rule(7) + "[ ERROR INFORMATION ]" + Rule(37));
  ErrorClassText(Pending.error.number);
  output::WriteLine("  " + Rule(65));
  output::NewLine();
}

// One line: class, message and the error's two location values in hexadecimal.
void ErrorClassText(uint8_t number) {
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", Pending.error.where_file,
                Pending.error.where_line);
  output::WriteLine("  " + std::string(ErrorClass(number)) + ": " +
                    std::string(ErrorMessage(number)) + " at " + where);
}

}  // namespace kit::session
