// The drop files: the PC-Express pair from the BBS path, or the drop file that
// --dropfile names (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT or the pair);
// reading at start, writing back at the end, and the line.
#pragma once

#include <cstdint>
#include <string>

#include "kit/base/files.h"

namespace kit::session {

// How reading a PC-Express record went (NotFile: a FIFO, a device or a socket).
enum class RecordRead { Read, Missing, Unopened, Short, NotFile };

// The most a drop file may hold: the largest real ones are under 2 KB.
constexpr size_t kMaxDropFileBytes = 64 * 1024;
// The temporary file's prefix of a write-back, in the drop file's directory: the
// door's name, so that a sysop can tell whose it is.
std::string WriteBackPrefix();

void BuildBBSPath();
RecordRead ReadDoorInfo();
RecordRead ReadBoardConfig();
// TimeAllowedMins := minutes, the time limit on, StartTime := now.
void StartCallersClock(int16_t minutes);
// ErrorTrap's write-back of the door information record (minutes left stored).
void WriteBackDoorInfo();
// ErrorTrap's write-back of the board configuration record, unchanged.
void WriteBackBoardConfig();
// Reads the rest of an open drop file into bytes, at most kMaxDropFileBytes: 0, the
// errno of a failed read, or EFBIG for a file beyond the bound.
int ReadDropFileBytes(base::DosFile& file, std::string& bytes);
// Hands a drop file back as bytes so that at every instant the file holds its old
// bytes or the new ones, whole, with its mode and owner: the file the BBS reads is
// locked (others denied reading and writing) for the whole of a ReplaceFile. A
// write-back that fails is named on the console and in the session log; true when
// the file was written.
bool ReplaceDropFile(const std::string& name, const std::string& bytes);
// Names a failed write-back of name on the console and in the session log.
void ReportWriteBackFailure(const std::string& name, const std::string& reason);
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
