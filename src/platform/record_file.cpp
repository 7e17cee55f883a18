/*
 * Reads and writes fixed-size records through a disk handle, turning a position counted in records
 * into byte offsets. Opening, creating, reading and writing go through Retry, which repeats an
 * attempt while its failure may pass. What still fails is either returned as a code by the Try
 * methods or handed to Files::Fail, which ends the process. A RecordFile owns its handle, and -1
 * marks one that holds none.
 */
#include "platform/record_file.h"

#include <cstdlib>
#include <utility>

#include "platform/dos_error.h"

namespace platform {

// Callers carry on after this call as if it cannot return, so the abort guards them against a
// handler that does.
void Files::Fail(int code, std::string_view operation, const std::string& file) const {
  FatalError error{code, std::string(operation), file};
  on_fatal_(error);
  std::abort();  // a handler must not return
}

// Tests by opening, so any failed open counts as absent, whatever its code.
bool Files::FileExists(const std::string& path) const {
  if (path.empty()) return false;
  int handle = -1;
  if (disk_.Open(path, &handle) != kDosOk) return false;
  disk_.Close(handle);
  return true;
}

RecordFile RecordFile::Open(const Files& files, std::string path, size_t record_size) {
  // Another program's sharing mode passes like its lock (Windows gives it, POSIX never does).
  RecordFile file(files, path, record_size, -1);
  // The handleless file lends Retry its policy and clock; the attempt that succeeds replaces it
  // with the opened one.
  int code = file.Retry([&] { return TryOpen(files, path, record_size, &file); });
  if (code != kDosOk) files.Fail(code, "open", path);
  return file;
}

int RecordFile::TryOpen(const Files& files, std::string path, size_t record_size,
                        RecordFile* file) {
  int handle = -1;
  FileFacts facts;
  int code = path.empty() ? kDosFileNotFound : files.disk().Open(path, &handle, &facts);
  if (code == kDosOk) {
    *file = RecordFile(files, std::move(path), record_size, handle);
    // Set after the assignment, which overwrites names_ too.
    file->names_ = facts.names;
  }
  return code;
}

RecordFile RecordFile::Create(const Files& files, std::string path, size_t record_size) {
  int handle = -1;
  RecordFile file(files, path, record_size, -1);
  int code = file.Retry([&] { return files.disk().Create(path, &handle); });
  if (code != kDosOk) files.Fail(code, "create", path);
  return RecordFile(files, std::move(path), record_size, handle);
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : files_(other.files_),
      path_(std::move(other.path_)),
      record_size_(other.record_size_),
      handle_(std::exchange(other.handle_, -1)),
      position_(other.position_),
      names_(other.names_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, since nothing else would close it once it is
    // overwritten.
    if (handle_ >= 0) files_->disk().Close(handle_);
    files_ = other.files_;
    path_ = std::move(other.path_);
    record_size_ = other.record_size_;
    handle_ = std::exchange(other.handle_, -1);
    position_ = other.position_;
    names_ = other.names_;
  }
  return *this;
}

RecordFile::~RecordFile() {
  if (handle_ >= 0) files_->disk().Close(handle_);
}

// Runs the attempt at least once, so it must be repeatable. The bound counts from the end of the
// immediate attempts. With a first pause of 10 ms, a longest of 50 and a bound of 100, instant
// attempts are spaced by 10, 20, 40 and then the 30 left, with a last try at the deadline.
template <typename Attempt>
int RecordFile::Retry(Attempt attempt) {
  const RetryPolicy& policy = files_->policy();
  Clock& clock = files_->clock();
  int code = attempt();
  for (int i = 1; IsPassingFailure(code) && i < policy.immediate_attempts; ++i) code = attempt();
  if (!IsPassingFailure(code)) return code;
  const std::chrono::nanoseconds deadline = clock.Steady() + policy.bound;
  auto pause = policy.first_pause;
  while (IsPassingFailure(code)) {
    const std::chrono::nanoseconds now = clock.Steady();
    if (now >= deadline) break;
    const std::chrono::nanoseconds left = deadline - now;
    clock.Sleep(pause < left ? std::chrono::nanoseconds(pause) : left);
    pause = pause * 2 < policy.longest_pause ? pause * 2 : policy.longest_pause;
    code = attempt();
  }
  return code;
}

void RecordFile::Seek(int64_t record) {
  if (handle_ < 0) files_->Fail(kDosInvalidHandle, "seek", path_);
  if (record < 0) files_->Fail(kDosGeneralFailure, "seek", path_);
  position_ = record;
}

// The span must have room for record_size_ bytes; its own size is not consulted. At the end the
// position stays put.
bool RecordFile::Read(std::span<uint8_t> record) {
  if (handle_ < 0) files_->Fail(kDosInvalidHandle, "read", path_);
  const uint64_t offset = static_cast<uint64_t>(position_) * record_size_;
  int code =
      Retry([&] { return files_->disk().ReadAt(handle_, offset, record.data(), record_size_); });
  if (code == kDosReadPastEnd) return false;
  if (code != kDosOk) files_->Fail(code, "read", path_);
  ++position_;
  return true;
}

int64_t RecordFile::ReadUpTo(std::span<uint8_t> records) {
  int64_t count = 0;
  const int code = TryReadUpTo(records, &count);
  if (code != kDosOk) files_->Fail(code, "read", path_);
  return count;
}

// With 10-byte records and a 35-byte buffer, 30 bytes are asked for; if the disk gives 27, the
// count is 2 and the position moves by 2. A count of 0 with kDosOk means no whole record was
// there, or the buffer is smaller than one.
int RecordFile::TryReadUpTo(std::span<uint8_t> records, int64_t* count) {
  *count = 0;
  if (handle_ < 0) return kDosInvalidHandle;
  const int64_t wanted = static_cast<int64_t>(records.size() / record_size_);
  if (wanted == 0) return kDosOk;
  const uint64_t offset = static_cast<uint64_t>(position_) * record_size_;
  const size_t bytes = static_cast<size_t>(wanted) * record_size_;
  size_t read = 0;
  const int code =
      Retry([&] { return files_->disk().ReadUpTo(handle_, offset, records.data(), bytes, &read); });
  if (code != kDosOk) return code;
  // A record that the file holds only part of is not one of them.
  *count = static_cast<int64_t>(read / record_size_);
  position_ += *count;
  return kDosOk;
}

void RecordFile::Write(std::span<const uint8_t> records) {
  const int code = TryWrite(records);
  if (code != kDosOk) files_->Fail(code, "write", path_);
}

int RecordFile::TryWrite(std::span<const uint8_t> records) {
  if (handle_ < 0) return kDosInvalidHandle;
  const int64_t count = static_cast<int64_t>(records.size() / record_size_);
  if (count == 0) return kDosOk;
  const uint64_t offset = static_cast<uint64_t>(position_) * record_size_;
  const size_t bytes = static_cast<size_t>(count) * record_size_;
  const int code =
      Retry([&] { return files_->disk().WriteAt(handle_, offset, records.data(), bytes); });
  // After a failure the position stays, so a repeated call writes the same records over whatever
  // part was stored.
  if (code == kDosOk) position_ += count;
  return code;
}

int64_t RecordFile::Size() {
  if (handle_ < 0) files_->Fail(kDosInvalidHandle, "size", path_);
  uint64_t bytes = 0;
  int code = files_->disk().Size(handle_, &bytes);
  if (code != kDosOk) files_->Fail(code, "size", path_);
  // Rounds down to whole records, so Eof is true before a partial record at the tail.
  return static_cast<int64_t>(bytes / record_size_);
}

bool RecordFile::Eof() {
  return position_ >= Size();
}

bool RecordFile::UnderItsName() const {
  return handle_ >= 0 && files_->disk().UnderName(handle_, path_);
}

void RecordFile::Close() {
  const int code = TryClose();
  if (code != kDosOk) files_->Fail(code, "close", path_);
}

int RecordFile::TryClose() {
  if (handle_ < 0) return kDosInvalidHandle;
  // The handle is given up before the result is known, so the destructor does not close it again
  // even when this close fails.
  return files_->disk().Close(std::exchange(handle_, -1));
}

}  // namespace platform
