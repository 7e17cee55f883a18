// The main loop's wait on Windows: WaitForMultipleObjects on the stop event, the console's input
// and a change notification for the work directory, bounded by the next second.
//
// A change notification tells that something in the folder was written, created or renamed, not
// what: every change wakes the loop, which then reads its change flag (a pass that finds nothing
// costs one read of one byte).
#include <array>

#include "platform/waiter.h"
#include "platform/windows_api.h"

namespace platform {
namespace {

constexpr DWORD kChangeFilter =
    FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME;

std::wstring FolderOf(const std::string& directory) {
  return directory.empty() ? std::wstring(L".") : WindowsPath(directory);
}

// True when the console input holds a key press; drops the other records before it (mouse,
// focus, key releases), which no keyboard reads.
bool KeyPressWaiting(HANDLE input) {
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (PeekConsoleInputA(input, &record, 1, &count) == 0) return true;  // let the keyboard see
    if (count == 0) return false;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0) return true;
    ReadConsoleInputA(input, &record, 1, &count);
  }
}

class WindowsWaiter final : public Waiter {
 public:
  WindowsWaiter(Clock& clock, const std::string& directory, const Keyboard& keyboard,
                const StopSignals& stop)
      : clock_(clock), keyboard_(keyboard), stop_(stop), bound_(kWaitBound) {
    change_ = FindFirstChangeNotificationW(FolderOf(directory).c_str(), FALSE, kChangeFilter);
    if (change_ != INVALID_HANDLE_VALUE) bound_ = WatchedWaitBound(directory);
  }
  ~WindowsWaiter() override {
    if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
  }
  WindowsWaiter(const WindowsWaiter&) = delete;
  WindowsWaiter& operator=(const WindowsWaiter&) = delete;

  WakeReason Wait() override {
    return WaitForEventOrSecond(clock_, bound_, [this](std::chrono::nanoseconds left) {
      std::array<HANDLE, 3> handles{};
      DWORD count = 0;
      int signal_at = -1, key_at = -1, change_at = -1;
      const int stop_handle = stop_.WakeHandle();
      if (stop_handle >= 0) {
        signal_at = static_cast<int>(count);
        handles[count++] = HandleFromNumber(stop_handle);
      }
      const int key_handle = keyboard_.WakeHandle();
      if (key_handle >= 0) {
        key_at = static_cast<int>(count);
        handles[count++] = HandleFromNumber(key_handle);
      }
      if (change_ != INVALID_HANDLE_VALUE) {
        change_at = static_cast<int>(count);
        handles[count++] = change_;
      }

      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      const DWORD ready =
          count == 0 ? (::Sleep(static_cast<DWORD>(ms)), WAIT_TIMEOUT)
                     : WaitForMultipleObjects(count, handles.data(), FALSE, static_cast<DWORD>(ms));
      if (ready == WAIT_TIMEOUT) return SystemWake{SystemWake::Kind::kTimedOut};
      if (ready == WAIT_FAILED || ready >= WAIT_OBJECT_0 + count) {
        return SystemWake{SystemWake::Kind::kFailed};
      }
      const int fired = static_cast<int>(ready - WAIT_OBJECT_0);
      if (fired == signal_at) {
        ResetEvent(handles[static_cast<size_t>(signal_at)]);
        return SystemWake{SystemWake::Kind::kEvent, WakeReason::kSignal};
      }
      if (fired == key_at && KeyPressWaiting(handles[static_cast<size_t>(key_at)])) {
        return SystemWake{SystemWake::Kind::kEvent, WakeReason::kKey};
      }
      if (fired == change_at) {
        FindNextChangeNotification(change_);
        return SystemWake{SystemWake::Kind::kEvent, WakeReason::kChangeIndex};
      }
      return SystemWake{SystemWake::Kind::kNothing};
    });
  }

 private:
  Clock& clock_;
  const Keyboard& keyboard_;
  const StopSignals& stop_;
  std::chrono::nanoseconds bound_;
  HANDLE change_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::chrono::nanoseconds WatchedWaitBound(const std::string& directory) {
  // Changes on local disks are always reported; on a network share, made by another machine,
  // they may not be.
  std::wstring folder = FolderOf(directory);
  std::array<wchar_t, MAX_PATH + 1> volume{};
  if (GetVolumePathNameW(folder.c_str(), volume.data(), static_cast<DWORD>(volume.size())) == 0)
    return kWaitBound;
  const UINT type = GetDriveTypeW(volume.data());
  return type == DRIVE_FIXED || type == DRIVE_RAMDISK ? kWatchedWaitBound : kWaitBound;
}

std::unique_ptr<Waiter> MakeWaiter(Clock& clock, const std::string& directory,
                                   std::string /*watched_name*/, const Keyboard& keyboard,
                                   const StopSignals& stop) {
  return std::make_unique<WindowsWaiter>(clock, directory, keyboard, stop);
}

}  // namespace platform
