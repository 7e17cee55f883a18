// Watching one file for other programs' opens and writes, so that its reader can tell when what
// it reads was written whole, without waiting to see whether it changes.
//
// The reader keeps one descriptor of the file open from pass to pass, so that every open and
// close the watch sees is another program's. A pass goes:
//   if (NeedsReopen()) { close the old descriptor, open again, ReaderOpened(); }
//   BeginQuietRead(); read; StayedQuiet(); write; EndPass();
// When BeginQuietRead and StayedQuiet both answer true, no other program had the file open at
// any moment between them and none wrote it, so every read in between met records that their
// writers had finished: a writer writes within one open of the file (opens it, writes its
// record, in one part or several, closes it). A writer that does so in several opens is not
// something this can see; for a file that is written that way, and wherever a watch cannot be
// made, the reader has to fall back on waiting.
//
// A watch is not believed (BeginQuietRead answers false) for kWriteWatchGrace after it is made
// and after anything that unsettles it: the reader opened the file again, the queue of events
// overflowed, the file was written by a program that it did not see open it (one that opened it
// before the watch began), or a close came without an open. The system may report two opens or
// two closes in a row as one: two closes so reported leave the count of open descriptors too
// high, which costs quiet passes until nothing has opened or closed the file for the grace; two
// opens so reported (two programs opening the file within the same moment) leave it too low,
// which is seen at the latest when the second one closes.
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
  // True when the reader's descriptor may no longer be of the file under the name (another file
  // was put there), or the reader has none yet.
  virtual bool NeedsReopen() = 0;
  // Just after the reader opened the file (again).
  virtual void ReaderOpened() = 0;
  // Before the reads: true when no other program has the file open and the watch is believed.
  virtual bool BeginQuietRead() = 0;
  // After the reads: true when BeginQuietRead was, and no program has opened or written the file
  // since. Asked again later in the same pass, it still counts from BeginQuietRead.
  virtual bool StayedQuiet() = 0;
  // Later in a pass, before the reader's writes of the reads in question: true when no other
  // program has the file open now and the watch is believed; a StayedQuiet after it counts from
  // here.
  virtual bool QuietNow() = 0;
  // Whether waiting for the other programs to close the file is worth it: the watch is believed
  // and one of them opened it since the last pass while nobody else had it open (a write under
  // way, not a program that keeps the file open for good, nor a count of opens left too high).
  virtual bool WriterArrived() = 0;
  // After the reader's own writes of the pass.
  virtual void EndPass() = 0;
};

// A watch on the file `path`, whose opens and writes by every program are seen; nullptr where
// that cannot be had (no notifications on this system or this filesystem, a network share).
// `clock` measures the grace. Both must outlive it.
std::unique_ptr<WriteWatch> MakeWriteWatch(const std::string& path, Clock& clock);

}  // namespace platform
