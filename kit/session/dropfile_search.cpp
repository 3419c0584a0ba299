// The newest drop file of a directory, one listing of it and a stat per match.
#include "kit/session/dropfile_search.h"

#include <strings.h>

#include "kit/base/files.h"

namespace kit::session {

std::array<std::string, 6> DropFileNames(int64_t dorinfo_node, int pcexpress_digit) {
  return {
      "DOOR32.SYS",
      "DOOR.SYS",
      "DORINFO" + std::to_string(dorinfo_node) + ".DEF",
      "DORINFO1.DEF",
      "CHAIN.TXT",
      std::string("PCEDOOR.DA") + static_cast<char>('0' + pcexpress_digit % 10),
  };
}

// A BBS may leave an earlier call's file of another format beside this call's (a
// DOOR32.SYS beside a fresh CHAIN.TXT), so the newest is this call's.
std::string FindNewestDropFile(std::string_view dir_path, int64_t dorinfo_node,
                               int pcexpress_digit) {
  std::string dir = base::ResolveName(dir_path);
  if (dir.empty() || dir.back() != '/') dir += '/';
  const std::array<std::string, 6> names = DropFileNames(dorinfo_node, pcexpress_digit);
  std::array<std::string, 6> found;  // each name's entry as spelled on the disk
  for (const std::string& entry : base::ListDirectory(dir)) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (strcasecmp(entry.c_str(), names[i].c_str()) != 0) continue;
      if (found[i].empty() || entry == names[i]) found[i] = entry;
    }
  }
  std::string newest;
  int64_t newest_time = 0;
  for (const std::string& entry : found) {
    int64_t time = 0;
    if (entry.empty() || !base::ModifiedTime(dir + entry, time)) continue;
    if (newest.empty() || time > newest_time) {
      newest = dir + entry;
      newest_time = time;
    }
  }
  return newest;
}

std::string NoDropFileText(std::string_view dir, int64_t dorinfo_node, int pcexpress_digit) {
  std::string text = std::string(dir) + ": no drop file in the directory (";
  const std::array<std::string, 6> names = DropFileNames(dorinfo_node, pcexpress_digit);
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return text + ")";
}

}  // namespace kit::session
