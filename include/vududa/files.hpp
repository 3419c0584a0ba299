// Files that every node of the board shares, kept whole whatever the nodes do at
// once.
#pragma once

#include <string>
#include <string_view>

#include "vududa/version.h"

namespace vududa {

// Appends bytes to the file at path (created when missing) in one write, under an
// exclusive lock waited for: lines that nodes append at the same time never mix.
// Returns 0, or the errno of the failure.
int AppendWithLock(std::string_view path, std::string_view bytes);
// Replaces the file at path with bytes so that every reader sees the old file or
// the new one whole, never part of either. Returns 0, or the errno of the failure
// (the file is then as it was).
int ReplaceFile(std::string_view path, std::string_view bytes);
// The whole file at path into bytes, read under a shared lock (so no AppendWithLock
// is half seen). Returns 0, or the errno of the failure.
int ReadWholeFile(std::string_view path, std::string& bytes);
// The host path of a DOS-style name from a drop file or a BBS's configuration:
// found without regard to case, "\" as "/".
std::string ResolveName(std::string_view name);

}  // namespace vududa
