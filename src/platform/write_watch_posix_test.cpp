#include "platform/write_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host_files.h"
#include "support/platform_fakes.h"

namespace platform {
namespace {

// Another program's descriptors on the watched file: the watch sees opens, writes and closes
// whoever makes them, so descriptors of this process stand for another program's.
class WriteWatchTest : public ::testing::Test {
 protected:
  WriteWatchTest() : path_(dir_.path() + "MSG00005.TCH") {
    Put(path_, "records");
    watch_ = MakeWriteWatch(path_, clock_);
  }
  ~WriteWatchTest() override {
    if (reader_ >= 0) ::close(reader_);
  }

  static void Put(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  static void Write(int fd) { ASSERT_EQ(::pwrite(fd, "x", 1, 0), 1); }
  int OpenFile() const { return ::open(path_.c_str(), O_RDWR); }

  // The reader's pass up to its reads: true when the watch calls it quiet.
  bool Begin() {
    watch_->BeforeOpen();
    reader_ = OpenFile();
    return watch_->BeginQuietRead();
  }
  // The rest of the reader's pass: a write of its own, and its close.
  void End() {
    Write(reader_);
    ::close(reader_);
    reader_ = -1;
  }
  void PastTheGrace() { clock_.Advance(kWriteWatchGrace); }

  kav::TempDir dir_;
  std::string path_;
  FakeClock clock_;
  std::unique_ptr<WriteWatch> watch_;
  int reader_ = -1;
};

TEST_F(WriteWatchTest, AFreshWatchIsBelievedOnlyAfterItsGrace) {
  ASSERT_NE(watch_, nullptr) << "a temporary folder is on a local filesystem";
  EXPECT_FALSE(Begin()) << "someone may have opened the file before the watch began";
  EXPECT_FALSE(watch_->StayedQuiet());
  End();
  PastTheGrace();
  EXPECT_TRUE(Begin());
  EXPECT_TRUE(watch_->StayedQuiet());
  End();
  // The reader's own writes and close are no other program's.
  EXPECT_TRUE(Begin());
  EXPECT_TRUE(watch_->StayedQuiet());
  End();
}

TEST_F(WriteWatchTest, AWriterThatHasTheFileOpenKeepsItFromQuiet) {
  ASSERT_NE(watch_, nullptr);
  PastTheGrace();
  struct Case {
    const char* what;
    bool writer_open_before;   // opened before the reader's pass
    bool writer_closes_first;  // and done (written and closed) before it
    bool writer_opens_during;  // opens (and writes) while the reader reads
    bool quiet;
    bool stayed_quiet;
  };
  const Case cases[] = {
      {"a writer done before the pass", true, true, false, true, true},
      {"a writer still writing", true, false, false, false, false},
      {"a writer that opens during the reads", false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int writer = -1;
    if (c.writer_open_before) {
      writer = OpenFile();
      Write(writer);
      if (c.writer_closes_first) {
        ::close(writer);
        writer = -1;
      }
    }
    EXPECT_EQ(Begin(), c.quiet);
    if (c.writer_opens_during) {
      writer = OpenFile();
      Write(writer);
    }
    EXPECT_EQ(watch_->StayedQuiet(), c.stayed_quiet);
    if (writer >= 0) ::close(writer);
    End();
    // Once every writer has closed the file, the next pass is quiet again.
    EXPECT_TRUE(Begin());
    EXPECT_TRUE(watch_->StayedQuiet());
    End();
  }
}

TEST_F(WriteWatchTest, AWriterOpenSinceBeforeTheWatchUnsettlesItWhenItWrites) {
  const int early = OpenFile();  // opened before the watch: its open was never seen
  ASSERT_GE(early, 0);
  watch_ = MakeWriteWatch(path_, clock_);
  PastTheGrace();
  EXPECT_TRUE(Begin()) << "nothing tells of the early writer yet";
  End();
  Write(early);
  EXPECT_FALSE(Begin()) << "a write by a program not seen opening the file";
  End();
  ::close(early);
  PastTheGrace();
  EXPECT_TRUE(Begin());
  EXPECT_TRUE(watch_->StayedQuiet());
  End();
}

TEST_F(WriteWatchTest, TwoProgramsOpenAtOnceMakeNoQuietPassUntilTheCountCanBeBelievedAgain) {
  ASSERT_NE(watch_, nullptr);
  PastTheGrace();
  // Two writers open at once, closing one right after the other: the system reports the two
  // closes as one, which leaves one open counted.
  const int first = OpenFile();
  Write(first);
  const int second = OpenFile();
  Write(second);
  ::close(first);
  ::close(second);
  EXPECT_FALSE(Begin()) << "two programs had it open at once";
  End();
  EXPECT_FALSE(Begin()) << "an open is still counted";
  End();
  // A count that has stayed up for the grace is taken back.
  PastTheGrace();
  EXPECT_TRUE(Begin());
  EXPECT_TRUE(watch_->StayedQuiet());
  End();
}

TEST_F(WriteWatchTest, AnotherFileUnderTheNameIsWatchedAfterAGrace) {
  ASSERT_NE(watch_, nullptr);
  PastTheGrace();
  Put(dir_.path() + "NEW.TCH", "other");
  ASSERT_EQ(std::rename((dir_.path() + "NEW.TCH").c_str(), path_.c_str()), 0);
  EXPECT_FALSE(Begin());
  End();
  PastTheGrace();
  EXPECT_TRUE(Begin());
  End();
  const int writer = OpenFile();
  EXPECT_FALSE(Begin()) << "the new file's opens are seen";
  End();
  ::close(writer);
}

TEST(MakeWriteWatchTest, NoWatchWhereOpensCannotBeSeen) {
  FakeClock clock;
  EXPECT_EQ(MakeWriteWatch("/no/such/folder/MSG00001.TCH", clock), nullptr);
  // /proc stands for a filesystem whose changes are not all reported.
  EXPECT_EQ(MakeWriteWatch("/proc/version", clock), nullptr);
}

}  // namespace
}  // namespace platform
