#include <sys/stat.h>

#include <cerrno>

#include "platform/dir_entry.h"

namespace platform {

EntryKind EntryAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? EntryKind::kNone : EntryKind::kOther;
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

}  // namespace platform
