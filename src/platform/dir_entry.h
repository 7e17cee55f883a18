// What stands under a name in a directory, looked at without following a symbolic link and
// without opening anything. For checks that must come before any file is created or emptied;
// the creating call itself (Disk::Create) refuses the same entries again, so an entry swapped
// after the look cannot slip through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class EntryKind {
  kNone,         // nothing under the name
  kRegularFile,  // a regular file with that one name
  kOther,        // anything Disk::Create refuses: a symbolic link (wherever it points), a
                 // directory, a FIFO, a device, a socket, a regular file with a second name (a
                 // hard link), or an entry that cannot be looked at
};

EntryKind EntryAt(const std::string& path);

// Which file a name leads to (through symbolic links, as an open does): two looks give equal
// identities when the name still leads to the same file, so that a file removed or replaced
// under its name since an earlier look is told. Empty when the name leads to nothing or cannot
// be looked at.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

}  // namespace platform
