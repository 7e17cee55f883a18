// The real disk in a work directory that someone else has prepared: links, a directory, a FIFO
// and a second name for a file stand where the module expects its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/disk.h"
#include "platform/dos_error.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Builds a fresh directory for each test, named after the process id and the test so that parallel
// runs do not meet. LINK.TCH and HARD.TCH both lead to the victim file, so a write or an emptying
// that gets through either one shows up in VictimText.
class HostileDirectoryTest : public ::testing::Test {
 protected:
  HostileDirectoryTest() {
    dir_ = fs::temp_directory_path() /
           ("disk-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    victim_ = Path("victim");
    std::ofstream(victim_, std::ios::binary) << kVictimText;
    fs::create_symlink(victim_, Path("LINK.TCH"));
    fs::create_symlink(Path("nowhere"), Path("DANGLING.TCH"));
    fs::create_directory(Path("DIR.TCH"));
    // A constructor cannot use the ASSERT_ macros, which return from the function, so a failed
    // mkfifo is recorded as a plain failure.
    if (::mkfifo(Path("FIFO.TCH").c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
    // Raises the victim's link count to 2: Create refuses the file under either name, while Open
    // does not look at the count.
    fs::create_hard_link(victim_, Path("HARD.TCH"));
  }
  ~HostileDirectoryTest() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string VictimText() const {
    std::ifstream in(victim_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static constexpr const char* kVictimText = "the operator's file, which must stay as it is";
  fs::path dir_;
  std::string victim_;
};

TEST_F(HostileDirectoryTest, AnythingButARegularFileOpensAsIfItWereMissing) {
  // HARD.TCH is left out because Open accepts it. The links and the directory already fail in
  // open(); a FIFO may open and is then turned away by the fstat check.
  for (const char* name : {"LINK.TCH", "DANGLING.TCH", "DIR.TCH", "FIFO.TCH", "MISSING.TCH"}) {
    int handle = -1;
    EXPECT_EQ(RealDisk().Open(Path(name), &handle), kDosFileNotFound) << name;
    // A refused call must leave *handle untouched, so the caller never holds a descriptor that is
    // already closed.
    EXPECT_EQ(handle, -1) << name;
  }
  EXPECT_EQ(VictimText(), kVictimText);
  int handle = -1;
  ASSERT_EQ(RealDisk().Open(victim_, &handle), kDosOk);  // a regular file with one name opens
  EXPECT_EQ(RealDisk().Close(handle), kDosOk);
}

TEST_F(HostileDirectoryTest, CreateRefusesWhatIsNoPlainFileAndChangesNothingBehindIt) {
  for (const char* name : {"LINK.TCH", "DANGLING.TCH", "DIR.TCH", "FIFO.TCH", "HARD.TCH"}) {
    int handle = -1;
    EXPECT_EQ(RealDisk().Create(Path(name), &handle), kDosAccessDenied) << name;
    EXPECT_EQ(handle, -1) << name;
  }
  EXPECT_EQ(VictimText(), kVictimText);
  EXPECT_EQ(fs::file_size(victim_), std::string(kVictimText).size());
  EXPECT_FALSE(fs::exists(Path("nowhere")));  // the dangling link made nothing appear
  EXPECT_TRUE(fs::is_symlink(Path("LINK.TCH")));
  EXPECT_TRUE(fs::is_fifo(Path("FIFO.TCH")));
}

TEST_F(HostileDirectoryTest, CreateMakesOrEmptiesAPlainFile) {
  // Twelve bytes of old content for Create to empty; NEW.TCH does not exist yet and takes the
  // creating path.
  std::ofstream(Path("OWN.TCH"), std::ios::binary) << "old messages";
  for (const char* name : {"OWN.TCH", "NEW.TCH"}) {
    int handle = -1;
    ASSERT_EQ(RealDisk().Create(Path(name), &handle), kDosOk) << name;
    // Starts at a value no emptied file has, so a Size that stored nothing would fail the check
    // below.
    uint64_t size = 99;
    EXPECT_EQ(RealDisk().Size(handle, &size), kDosOk);
    EXPECT_EQ(size, 0u) << name;
    EXPECT_EQ(RealDisk().WriteAt(handle, 0, "x", 1), kDosOk);
    EXPECT_EQ(RealDisk().Close(handle), kDosOk);
    // One byte written at offset 0 leaves a length of 1; had the old text survived, OWN.TCH would
    // still be 12 bytes long.
    EXPECT_EQ(fs::file_size(Path(name)), 1u);
  }
}

}  // namespace
}  // namespace platform
