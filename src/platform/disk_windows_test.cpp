// The real disk on Windows: the sharing the host's files need, a work directory given in any of
// the forms Windows users write, and one that someone else has prepared with a folder, a device
// name, links and a second name for a file where the module expects its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/disk.h"
#include "platform/dos_error.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class WindowsDiskTest : public ::testing::Test {
 protected:
  WindowsDiskTest() {
    // A folder with a blank and a character outside ASCII in its name.
    dir_ = fs::temp_directory_path() /
           fs::path(Widen("disk test W\xC3\xB6rk " + std::to_string(GetCurrentProcessId()) + " " +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "NODEIDX.TCH", std::ios::binary) << kText;
  }
  ~WindowsDiskTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The path in UTF-8 with `separator` between its parts, as a user might type it.
  std::string Path(const std::string& name, char separator = '\\') const {
    const std::u8string utf8 = (dir_ / name).u8string();
    std::string path(utf8.begin(), utf8.end());
    for (char& c : path)
      if (c == '\\' || c == '/') c = separator;
    return path;
  }

  // Another program's handle on the file, with the sharing it allows us.
  HANDLE OtherProgramOpens(const std::string& name, DWORD share) const {
    return CreateFileW((dir_ / name).wstring().c_str(), GENERIC_READ | GENERIC_WRITE, share,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  static constexpr const char* kText = "0123456789";
  fs::path dir_;
};

TEST_F(WindowsDiskTest, AFileHeldOpenByAnotherProgramSharingEverythingIsReadAndWrittenByBoth) {
  HANDLE other = OtherProgramOpens("NODEIDX.TCH", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  int handle = -1;
  ASSERT_EQ(RealDisk().Open(Path("NODEIDX.TCH"), &handle), kDosOk);

  OVERLAPPED at{};
  at.Offset = 4;
  DWORD n = 0;
  ASSERT_NE(WriteFile(other, "ab", 2, &n, &at), 0);  // the other program writes a record ...
  char got[3] = {};
  EXPECT_EQ(RealDisk().ReadAt(handle, 3, got, 3), kDosOk);  // ... and we read it at once
  EXPECT_EQ(std::string(got, 3), "3ab");
  EXPECT_EQ(RealDisk().WriteAt(handle, 9, "Z!", 2), kDosOk);  // and back, past the old end
  char tail[2] = {};
  at.Offset = 9;
  ASSERT_NE(ReadFile(other, tail, 2, &n, &at), 0);
  EXPECT_EQ(std::string(tail, 2), "Z!");
  uint64_t size = 0;
  EXPECT_EQ(RealDisk().Size(handle, &size), kDosOk);
  EXPECT_EQ(size, 11u);
  char past[2] = {};
  EXPECT_EQ(RealDisk().ReadAt(handle, 10, past, 2), kDosReadPastEnd);
  char rest[8] = {};
  size_t read = 99;
  EXPECT_EQ(RealDisk().ReadUpTo(handle, 8, rest, sizeof rest, &read), kDosOk);  // to the end
  EXPECT_EQ(std::string(rest, read), "8Z!");
  EXPECT_EQ(RealDisk().ReadUpTo(handle, 20, rest, sizeof rest, &read), kDosOk);  // behind it
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(RealDisk().Close(handle), kDosOk);
  CloseHandle(other);
}

TEST_F(WindowsDiskTest, AProgramThatDeniesWritingIsASharingViolationThatPassesWhenItCloses) {
  HANDLE other = OtherProgramOpens("NODEIDX.TCH", FILE_SHARE_READ);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  int handle = -1;
  const int code = RealDisk().Open(Path("NODEIDX.TCH"), &handle);
  EXPECT_EQ(code, kDosSharingViolation);
  EXPECT_TRUE(IsPassingFailure(code));
  CloseHandle(other);
  ASSERT_EQ(RealDisk().Open(Path("NODEIDX.TCH"), &handle), kDosOk);
  EXPECT_EQ(RealDisk().Close(handle), kDosOk);
}

TEST_F(WindowsDiskTest, TheWorkDirectoryMayBeWrittenWithSlashesBackslashesOrBoth) {
  for (const std::string& path :
       {Path("NODEIDX.TCH", '\\'), Path("NODEIDX.TCH", '/'),
        Path("", '\\') + "/NODEIDX.TCH" /* a work path given with its "\" and a "/" added */}) {
    ASSERT_EQ(path[1], ':') << path;  // with its drive letter
    int handle = -1;
    ASSERT_EQ(RealDisk().Open(path, &handle), kDosOk) << path;
    char first = 0;
    EXPECT_EQ(RealDisk().ReadAt(handle, 0, &first, 1), kDosOk);
    EXPECT_EQ(first, '0');
    EXPECT_EQ(RealDisk().Close(handle), kDosOk);
  }
}

TEST_F(WindowsDiskTest, MissingFilesAndFoldersHaveTheirDosNumbers) {
  int handle = -1;
  EXPECT_EQ(RealDisk().Open(Path("MISSING.TCH"), &handle), kDosFileNotFound);
  EXPECT_EQ(RealDisk().Open(Path("NO FOLDER\\NODEIDX.TCH"), &handle), kDosPathNotFound);
  EXPECT_EQ(RealDisk().Create(Path("NO FOLDER\\MIX00001.TCH"), &handle), kDosPathNotFound);
  EXPECT_EQ(RealDisk().Open("", &handle), kDosFileNotFound);
  EXPECT_EQ(handle, -1);
}

TEST_F(WindowsDiskTest, AnythingButAnOrdinaryFileOpensAsIfItWereMissingAndIsNeverCreatedOver) {
  fs::create_directory(dir_ / "DIR.TCH");
  std::vector<std::string> others = {"DIR.TCH", "NUL"};
  // Links need a privilege on some Windows, and Wine answers that it made one without making
  // it: a link that is not there afterwards is left out.
  CreateSymbolicLinkW((dir_ / "LINK.TCH").wstring().c_str(),
                      (dir_ / "NODEIDX.TCH").wstring().c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD link = GetFileAttributesW((dir_ / "LINK.TCH").wstring().c_str());
  const bool have_link = link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT);
  if (have_link) others.push_back("LINK.TCH");
  for (const std::string& name : others) {
    int handle = -1;
    EXPECT_EQ(RealDisk().Open(Path(name), &handle), kDosFileNotFound) << name;
    EXPECT_EQ(RealDisk().Create(Path(name), &handle), kDosAccessDenied) << name;
    EXPECT_EQ(handle, -1) << name;
  }
  // The console, where there is one, is refused the same way; where there is none (a service,
  // Wine without a console) it does not even open. Either way no handle comes back.
  int handle = -1;
  EXPECT_NE(RealDisk().Open(Path("CON"), &handle), kDosOk);
  EXPECT_NE(RealDisk().Create(Path("CON"), &handle), kDosOk);
  EXPECT_EQ(handle, -1);
  EXPECT_TRUE(fs::is_directory(dir_ / "DIR.TCH"));
  if (have_link) {
    EXPECT_TRUE(GetFileAttributesW((dir_ / "LINK.TCH").wstring().c_str()) &
                FILE_ATTRIBUTE_REPARSE_POINT);  // the link is still a link
  }
  EXPECT_EQ(fs::file_size(dir_ / "NODEIDX.TCH"), std::string(kText).size());  // nothing emptied
}

TEST_F(WindowsDiskTest, CreateEmptiesAnOrdinaryFileButNotOneWithASecondName) {
  ASSERT_NE(CreateHardLinkW((dir_ / "HARD.TCH").wstring().c_str(),
                            (dir_ / "NODEIDX.TCH").wstring().c_str(), nullptr),
            0);
  int handle = -1;
  EXPECT_EQ(RealDisk().Create(Path("HARD.TCH"), &handle), kDosAccessDenied);
  EXPECT_EQ(fs::file_size(dir_ / "NODEIDX.TCH"), std::string(kText).size());

  std::ofstream(dir_ / "MIX00001.TCH", std::ios::binary) << "old messages";
  for (const char* name : {"MIX00001.TCH", "MSG00001.TCH"}) {
    ASSERT_EQ(RealDisk().Create(Path(name), &handle), kDosOk) << name;
    uint64_t size = 99;
    EXPECT_EQ(RealDisk().Size(handle, &size), kDosOk);
    EXPECT_EQ(size, 0u) << name;
    EXPECT_EQ(RealDisk().WriteAt(handle, 0, "x", 1), kDosOk);
    EXPECT_EQ(RealDisk().Close(handle), kDosOk);
    EXPECT_EQ(fs::file_size(dir_ / name), 1u) << name;
  }
}

}  // namespace
}  // namespace platform
