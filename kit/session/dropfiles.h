// The drop files: the PC-Express pair from the BBS path, or the drop file that
// --dropfile names (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT or the pair);
// reading at start, writing back at the end, and the line.
#pragma once

#include <cstdint>
#include <string>

namespace kit::session {

// How reading a PC-Express record went.
enum class RecordRead { Read, Missing, Unopened, Short };

void BuildBBSPath();
RecordRead ReadDoorInfo();
RecordRead ReadBoardConfig();
// TimeAllowedMins := minutes, the time limit on, StartTime := now.
void StartCallersClock(int16_t minutes);
// ErrorTrap's write-back of the door information record (minutes left stored).
void WriteBackDoorInfo();
// ErrorTrap's write-back of the board configuration record, unchanged.
void WriteBackBoardConfig();
// Opens the session's line as the door information record says (OpenLine).
void OpenLine();

// The abnormal-termination code of a drop file that is missing, unreadable or
// malformed.
constexpr uint8_t kDropFileFault = 4;

// Reads the drop file (or the directory's newest drop file) that --dropfile named
// into the session; a fault ends the door with kDropFileFault and a detail naming
// the file, the line and what was wrong.
void ReadNamedDropFile();
// Where the line override came from, for the sysop's line when it cannot be
// opened ("--line", "/bbs/DOOR32.SYS line 2").
std::string LineOverrideSource();
// The session has begun (its line open, or local): from now on a text drop file
// is written back at the end.
void ArmDropFileWriteBack();
// ErrorTrap's write-back of a text drop file: only its time-left fields change.
void WriteBackTextDropFile();
// The drop file the session was read from, as found on the disk (the session log).
std::string DropFileInUse();
// A session from the command line: the fields as a text drop file's, no file to
// write back.
struct DropFields;
void ApplyCommandLineFields(const DropFields& fields);
// The named drop file's state back to its start (tests run many sessions).
void ResetNamedDropFile();

}  // namespace kit::session
