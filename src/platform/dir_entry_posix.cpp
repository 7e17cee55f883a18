/*
 * Answers each question with one stat call by path: lstat judges the entry itself, stat the file
 * that a link leads to.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/dir_entry.h"

namespace platform {

EntryKind EntryAt(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts as absent; EACCES, say, gives kOther.
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? EntryKind::kNone : EntryKind::kOther;
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) return EntryKind::kRegularFile;
  return EntryKind::kOther;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace platform
