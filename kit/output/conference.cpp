// The conference name for CONFNAME@, read from the BBS's CONFER.CFG.
#include <sys/types.h>

#include <cstdint>

#include "kit/base/files.h"
#include "kit/base/session_info.h"
#include "kit/output/macros.h"

namespace kit::output {

namespace {

// CONFER.CFG: one record per conference; the name is a string of up to 16
// characters at the start of the record.
constexpr size_t kConferenceRecordSize = 718;
constexpr size_t kConferenceNameMax = 16;
constexpr int kHighestConference = 200;

}  // namespace

// Reads the name of the conference from CONFER.CFG, letting others read it but
// not write it; a file that cannot be opened leaves the name as it was, while a
// record that cannot be read from an open file is a run-time error.
void ReadConference(int number) {
  if (number > kHighestConference) return;
  base::SetShareMode(true, false);
  base::DosFile file;
  if (!file.OpenRetry(base::Session.BBSPath + "CONFER.CFG", base::Access::Read,
                      base::kOpenAttempts))
    return;
  // Conferences 0 and 1 both use the first record.
  if (number >= 2) file.CheckedSeek(static_cast<off_t>(number - 1) * kConferenceRecordSize);
  uint8_t record[kConferenceRecordSize];
  file.CheckedReadExact(record, sizeof record);
  file.CheckedClose();
  size_t len = record[0] < kConferenceNameMax ? record[0] : kConferenceNameMax;
  output::ConferenceName.assign(reinterpret_cast<const char*>(record + 1), len);
}

}  // namespace kit::output
