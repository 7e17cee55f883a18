// What stands under a name in a directory, looked at without following a symbolic link and
// without opening anything. For checks that must come before any file is created or emptied;
// the creating call itself (Disk::Create) refuses the same entries again, so an entry swapped
// after the look cannot slip through.
#pragma once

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

}  // namespace platform
