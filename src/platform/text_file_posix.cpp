// The text-file reader on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/text_file.h"

namespace platform {

// Checks the type on the descriptor it then reads, so a path swapped meanwhile cannot slip past;
// every outcome after the open reaches the one close, and a failure leaves *contents empty.
int ReadTextFile(const std::string& path, size_t limit, std::string* contents) {
  contents->clear();
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, to be refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat info {};
  int code = kDosOk;
  if (::fstat(fd, &info) != 0) {
    code = DosErrorFromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    code = kDosAccessDenied;
  } else {
    char buffer[4096];
    while (contents->size() <= limit) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        code = DosErrorFromErrno(errno);
        break;
      }
      if (n == 0) break;
      contents->append(buffer, static_cast<size_t>(n));
    }
    // With a limit of 100, a 5000-byte file yields 4096 bytes, cut to 101.
    if (contents->size() > limit + 1) contents->resize(limit + 1);
  }
  ::close(fd);
  if (code != kDosOk) contents->clear();
  return code;
}

}  // namespace platform
