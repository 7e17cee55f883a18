// Watching one file for other programs' opens and writes, so that its reader can tell when what
// it reads was written whole, without waiting to see whether it changes.
//
// A reader's pass over the file goes:
//   BeforeOpen(); open the file; BeginQuietRead(); read; StayedQuiet(); write, close.
// When BeginQuietRead and StayedQuiet both answer true, no other program had the file open at
// any moment between them, so every read in between met records that their writers had finished
// writing: a writer writes within one open of the file (opens it, writes its record, in one part
// or several, closes it). A writer that does so in several opens, or that keeps the file open
// for good, is not something this can see; for a file that is written that way, and wherever a
// watch cannot be made, the reader has to fall back on waiting.
//
// A watch is not believed (BeginQuietRead answers false) for kWriteWatchGrace after it is made
// and after anything that unsettles it: its queue of events overflowed, another file was put
// under the name, the file was written by a program that it did not see open it (one that
// opened it before the watch began), or a close came without an open. Nor is a pass quiet when
// two programs had the file open at once since the last pass: the system may report two opens
// or two closes in a row as one, so that such a count cannot be believed. (Two programs that
// open the file within the same moment and whose writes the system reports as one can still
// pass for one writer; for the rest, every writer is seen.)
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

inline constexpr std::chrono::milliseconds kWriteWatchGrace{3000};

class WriteWatch {
 public:
  virtual ~WriteWatch() = default;
  // Just before the reader opens the file.
  virtual void BeforeOpen() = 0;
  // Just after the reader's own open: true when no other program has the file open and the
  // watch is believed.
  virtual bool BeginQuietRead() = 0;
  // After the reads: true when BeginQuietRead was, and no program has opened or written the file
  // since. Asked again later in the same pass, it still counts from BeginQuietRead.
  virtual bool StayedQuiet() = 0;
};

// A watch on the file `path`, whose opens and writes by every program are seen; nullptr where
// that cannot be had (no notifications on this system or this filesystem, a network share).
// `clock` measures the grace. Both must outlive it.
std::unique_ptr<WriteWatch> MakeWriteWatch(const std::string& path, Clock& clock);

}  // namespace platform
