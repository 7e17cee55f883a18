// Record files: the host's shared files, read and written one fixed-size record at a time.
//
// Two failure rules live here and nowhere else:
//  - Fatal: open, create, seek, size, position, end test and close. A failure hands a FatalError
//    to the Files' handler, which ends the program with the run-time error report.
//  - Retried: reading and writing a record, when the failure is one that passes by itself
//    (another program's sharing mode or lock, IsPassingFailure). The operation is repeated a few
//    times at once, then with pauses that grow from RetryPolicy::first_pause to
//    RetryPolicy::longest_pause, until RetryPolicy::bound has passed; then it is fatal. A stop
//    does not cut a retry short: the bound is short anyway, and a file access that still
//    succeeds lets the program end in order (log off) instead of with an error report. Every other
//    failure is fatal at once, and a read past the end answers "no such record" at once (Read
//    returns false): how long to wait for a record that another program has yet to write is the
//    caller's choice, never a file's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/fatal.h"

namespace platform {

// How long a failing record read or write is repeated before it counts as failed for good.
inline constexpr std::chrono::milliseconds kRecordRetryBound{3000};

struct RetryPolicy {
  int immediate_attempts = 4;
  std::chrono::milliseconds first_pause{1};
  std::chrono::milliseconds longest_pause{50};
  std::chrono::milliseconds bound = kRecordRetryBound;
};

// The file services that the module's file code is given: which disk, how long to retry, and
// what a fatal failure does. Outlives every RecordFile opened through it.
class Files {
 public:
  // `stop_requested`, when given, tells the file code's callers that a stop is under way, so that
  // their own waits (a record not yet written, say) end early; a retry never asks it. `clock`
  // measures and sleeps every wait of the file code (the retry's pauses and bound, the reader's
  // wait for a record not yet written).
  explicit Files(Disk& disk = RealDisk(), RetryPolicy policy = {},
                 FatalHandler on_fatal = ExitWithReport, std::function<bool()> stop_requested = {},
                 Clock& clock = RealClock())
      : disk_(disk),
        policy_(policy),
        on_fatal_(on_fatal),
        stop_requested_(std::move(stop_requested)),
        clock_(clock) {}

  Disk& disk() const { return disk_; }
  Clock& clock() const { return clock_; }
  const RetryPolicy& policy() const { return policy_; }
  bool StopRequested() const { return stop_requested_ && stop_requested_(); }

  // Hands the error to the fatal handler; never returns.
  [[noreturn]] void Fail(int code, std::string_view operation, const std::string& file) const;

  // True when `path` is not empty and the file opens as an existing file; closes it again.
  // Reports nothing.
  bool FileExists(const std::string& path) const;

 private:
  Disk& disk_;
  RetryPolicy policy_;
  FatalHandler on_fatal_;
  std::function<bool()> stop_requested_;
  Clock& clock_;
};

class RecordFile {
 public:
  // Opens an existing file (read/write, deny none, never creating) of `record_size`-byte records,
  // positioned at record 0. A failure that passes by itself (another program's sharing mode,
  // IsPassingFailure) is repeated under the retry rule; fatal when the file cannot be opened.
  static RecordFile Open(const Files& files, std::string path, size_t record_size);
  // As Open, but returns the DOS error instead of failing; *file is set only on success. Anything
  // but a regular file answers kDosFileNotFound, as a missing file does (disk.h).
  static int TryOpen(const Files& files, std::string path, size_t record_size, RecordFile* file);
  // A file that is not open, for TryOpen to fill; every operation on it but the destructor is
  // fatal (invalid handle).
  static RecordFile Unopened(const Files& files) { return RecordFile(files, {}, 1, -1); }
  // Creates the file, or empties an existing one; never through a link (disk.h). A passing
  // failure is repeated as for Open. Fatal on failure, kDosAccessDenied when anything but a
  // regular file stands under the name.
  static RecordFile Create(const Files& files, std::string path, size_t record_size);

  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // Closes a file that is still open, without reporting a failure.
  ~RecordFile();

  // Moves to record `record` (0-based). Fatal when `record` is negative.
  void Seek(int64_t record);
  // Reads the record at the position into `record` (record_size bytes) and moves past it.
  // Retried. Returns false at once when no whole record is there; the position is unchanged then.
  bool Read(std::span<uint8_t> record);
  // Reads as many whole records as fit into `records` (a multiple of record_size bytes), from the
  // position on, in one read where the system allows; moves past them and returns their number,
  // 0 at the end of the file. Never more than `records` holds, whatever the file's size. A
  // failure other than the end is retried, then fatal.
  int64_t ReadUpTo(std::span<uint8_t> records);
  // As ReadUpTo, but a failure is not fatal: returns the DOS error (0 on success) and stores the
  // number of records read in *count.
  int TryReadUpTo(std::span<uint8_t> records, int64_t* count);
  // Writes the whole records that `records` holds (record_size bytes each; one in most calls) at
  // the position, in one write, and moves past them. Retried; fatal once the retry bound has run
  // out.
  void Write(std::span<const uint8_t> records);
  // As Write, but a failure that lasts past the retry bound (a full disk, a quota, an I/O error)
  // is not fatal: returns the DOS error, 0 when the records were written. The position moves only
  // on success. What a failed write leaves at the position is unknown (a part may be there).
  int TryWrite(std::span<const uint8_t> records);
  // The number of whole records in the file. Fatal on failure.
  int64_t Size();
  // The current record number.
  int64_t Position() const { return position_; }
  // True when the position is at or behind the last whole record. Fatal on failure.
  bool Eof();
  // Closes the file. Fatal on failure.
  void Close();
  // Closes the file; returns the DOS error instead of failing (a system may report a write that
  // did not reach the disk only here). The file is closed either way.
  int TryClose();
  // How many names the file had in the file system when it was opened (FileFacts): 1 unless it
  // is hard linked elsewhere. Asks the disk nothing.
  uint32_t NameCount() const { return names_; }
  // Whether path() still names the file open here (Disk::UnderName).
  bool UnderItsName() const;

  const std::string& path() const { return path_; }

 private:
  RecordFile(const Files& files, std::string path, size_t record_size, int handle)
      : files_(&files), path_(std::move(path)), record_size_(record_size), handle_(handle) {}

  // Repeats `attempt` under the retry rule; returns its last result.
  template <typename Attempt>
  int Retry(Attempt attempt);

  const Files* files_;
  std::string path_;
  size_t record_size_;
  int handle_;
  int64_t position_ = 0;
  uint32_t names_ = 1;  // as the open saw them
};

}  // namespace platform
