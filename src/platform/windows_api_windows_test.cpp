/*
 * Checks the error mapping, the path rewriting and the text conversions against the real Windows
 * functions, mostly through tables of input and expected result. No file is opened: the paths are
 * only text, so none of them has to exist. The error test also ties the mapping to
 * IsPassingFailure, which depends on which DOS number a Windows code becomes.
 */
#include <gtest/gtest.h>

#include "platform/dos_error.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

TEST(WindowsErrorTest, WindowsErrorsBecomeTheirDosNumbers) {
  const struct {
    DWORD windows;
    int dos;
  } cases[] = {
      {ERROR_SUCCESS, kDosOk},
      {ERROR_FILE_NOT_FOUND, kDosFileNotFound},
      {ERROR_PATH_NOT_FOUND, kDosPathNotFound},
      {ERROR_INVALID_NAME, kDosPathNotFound},
      {ERROR_BAD_NETPATH, kDosPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, kDosTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, kDosAccessDenied},
      {ERROR_WRITE_PROTECT, kDosAccessDenied},
      {ERROR_INVALID_HANDLE, kDosInvalidHandle},
      {ERROR_INVALID_PARAMETER, kDosInvalidAccessCode},
      {ERROR_CRC, kDosWriteFault},
      {ERROR_SHARING_VIOLATION, kDosSharingViolation},
      {ERROR_LOCK_VIOLATION, kDosLockViolation},
      {ERROR_HANDLE_EOF, kDosReadPastEnd},
      {ERROR_DISK_FULL, kDosShortWrite},
      {ERROR_NOT_ENOUGH_MEMORY, kDosGeneralFailure},
  };
  // An EXPECT failure does not end the loop, so one run reports every wrong row, and the streamed
  // code tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(DosErrorFromWindows(c.windows), c.dos) << c.windows;
  // The failures that pass by themselves are the ones the record layer retries.
  EXPECT_TRUE(IsPassingFailure(DosErrorFromWindows(ERROR_SHARING_VIOLATION)));
  EXPECT_TRUE(IsPassingFailure(DosErrorFromWindows(ERROR_LOCK_VIOLATION)));
  // A refusal does not go away by itself, so it must not share a number with the two above.
  EXPECT_FALSE(IsPassingFailure(DosErrorFromWindows(ERROR_ACCESS_DENIED)));
}

TEST(WindowsPathTest, SlashesBecomeBackslashesAndRunsOfSeparatorsOne) {
  const struct {
    const char* given;
    const wchar_t* windows;
  } cases[] = {
      {"C:/kav/work/NODEIDX.TCH", L"C:\\kav\\work\\NODEIDX.TCH"},
      {"C:\\kav\\work\\/NODEIDX.TCH", L"C:\\kav\\work\\NODEIDX.TCH"},  // a work path + "/" + name
      {"C:\\kav\\\\work\\", L"C:\\kav\\work\\"},
      {"\\\\server\\share\\kav/", L"\\\\server\\share\\kav\\"},  // UNC keeps its two
      {"//server/share/kav", L"\\\\server\\share\\kav"},
      {"work/NODEIDX.TCH", L"work\\NODEIDX.TCH"},
      {"C:\\Kav W\xC3\xB6rk\\", L"C:\\Kav W\u00F6rk\\"},  // UTF-8 in, UTF-16 out
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsPath(c.given), c.windows) << c.given;
}

TEST(WindowsTextTest, Utf8RoundTripsThroughUtf16) {
  // Covers UTF-8 sequences of one to four bytes. The card lies beyond U+FFFF and takes two UTF-16
  // units, so the 18 bytes become 13 units and must come back as 18.
  const std::string text = "Kav W\xC3\xB6rk \xE2\x99\xA0 \xF0\x9F\x83\x8F";  // ö, a spade, a card
  EXPECT_EQ(Narrow(Widen(text)), text);
  EXPECT_EQ(Widen(""), L"");
  EXPECT_EQ(Narrow(L""), "");
}

}  // namespace
}  // namespace platform
