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
// whoever makes them, so descriptors of this process stand for another program's. The reader
// keeps its own descriptor open from pass to pass, as the watch asks.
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
    if (watch_->NeedsReopen()) {
      if (reader_ >= 0) ::close(reader_);
      reader_ = OpenFile();
      watch_->ReaderOpened();
    }
    return watch_->BeginQuietRead();
  }
  // The rest of the reader's pass: a write of its own.
  void End() {
    Write(reader_);
    watch_->EndPass();
  }
  // A whole pass: whether it was quiet from before its reads until after them.
  bool Pass() {
    const bool quiet = Begin();
    const bool stayed = watch_->StayedQuiet();
    End();
    return quiet && stayed;
  }
  void PastTheGrace() { clock_.Advance(kWriteWatchGrace); }

  kav::TempDir dir_;
  std::string path_;
  FakeClock clock_;
  std::unique_ptr<WriteWatch> watch_;
  int reader_ = -1;
};

TEST_F(WriteWatchTest, AFreshWatchIsBelievedOnlyAfterItsGraceAndTheReadersOwnWritesAreNoOnesElse) {
  ASSERT_NE(watch_, nullptr) << "a temporary folder is on a local filesystem";
  EXPECT_FALSE(Pass()) << "someone may have opened the file before the watch began";
  PastTheGrace();
  EXPECT_TRUE(Pass());
  EXPECT_TRUE(Pass());
}

TEST_F(WriteWatchTest, AWriterThatHasTheFileOpenKeepsItFromQuiet) {
  ASSERT_NE(watch_, nullptr);
  Pass();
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
    End();
    EXPECT_FALSE(writer < 0 ? false : Pass()) << "still open";
    if (writer >= 0) ::close(writer);
    EXPECT_TRUE(Pass()) << "every writer has closed the file";
  }
}

TEST_F(WriteWatchTest, OnlyAWriterThatOpenedSinceTheLastPassIsWorthWaitingFor) {
  ASSERT_NE(watch_, nullptr);
  Pass();
  PastTheGrace();
  const int writer = OpenFile();
  EXPECT_FALSE(Begin());
  EXPECT_TRUE(watch_->WriterArrived()) << "a delivery under way";
  End();
  // Still open at the next pass: a program that keeps the file open, not a write under way.
  EXPECT_FALSE(Begin());
  EXPECT_FALSE(watch_->WriterArrived());
  End();
  ::close(writer);
  EXPECT_TRUE(Pass());
  EXPECT_FALSE(watch_->WriterArrived());
}

TEST_F(WriteWatchTest, AWriterOpenSinceBeforeTheWatchUnsettlesItWhenItWrites) {
  const int early = OpenFile();  // opened before the watch: its open was never seen
  ASSERT_GE(early, 0);
  watch_ = MakeWriteWatch(path_, clock_);
  Pass();
  PastTheGrace();
  EXPECT_TRUE(Pass()) << "nothing tells of the early writer yet";
  Write(early);
  EXPECT_FALSE(Pass()) << "a write by a program not seen opening the file";
  ::close(early);
  EXPECT_FALSE(Pass()) << "a close without an open";
  PastTheGrace();
  EXPECT_TRUE(Pass());
}

TEST_F(WriteWatchTest, TwoClosesReportedAsOneCostQuietPassesUntilTheGraceHasPassed) {
  ASSERT_NE(watch_, nullptr);
  Pass();
  PastTheGrace();
  // Two writers open at once, closing one right after the other: the system reports the two
  // closes as one, which leaves one open counted.
  const int first = OpenFile();
  Write(first);
  const int second = OpenFile();
  Write(second);
  ::close(first);
  ::close(second);
  EXPECT_FALSE(Pass());
  EXPECT_FALSE(Pass()) << "an open is still counted";
  // With the count too high, a writer that comes is not one to wait for: its close may never
  // bring the count down.
  const int third = OpenFile();
  EXPECT_FALSE(Begin());
  EXPECT_FALSE(watch_->WriterArrived());
  End();
  ::close(third);
  EXPECT_FALSE(Pass());
  // A count that nothing has moved for the grace is taken back.
  PastTheGrace();
  EXPECT_TRUE(Pass());
}

TEST_F(WriteWatchTest, AnotherFileUnderTheNameIsReopenedAndWatchedAfterAGrace) {
  ASSERT_NE(watch_, nullptr);
  Pass();
  PastTheGrace();
  Put(dir_.path() + "NEW.TCH", "other");
  ASSERT_EQ(std::rename((dir_.path() + "NEW.TCH").c_str(), path_.c_str()), 0);
  EXPECT_FALSE(Pass());
  ASSERT_TRUE(watch_->NeedsReopen());
  EXPECT_FALSE(Pass()) << "reopened: not believed yet";
  PastTheGrace();
  EXPECT_TRUE(Pass());
  const int writer = OpenFile();
  EXPECT_FALSE(Pass()) << "the new file's opens are seen";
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
