// Reading a small text file that the operator wrote, such as a settings file.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads the regular file at `path` into *contents, at most `limit` + 1 bytes of it (so that a
// caller sees a file longer than `limit` without reading all of it). The file is only read, and
// may be a link to such a file: it is the operator's, not a work directory's. Never blocks: a
// FIFO, a device or a directory is refused (kDosAccessDenied). Returns a DOS error number, 0 on
// success.
int ReadTextFile(const std::string& path, size_t limit, std::string* contents);

}  // namespace platform
