// The simulator's system calls on Windows. Stop requests come from the console's control
// handler and set an event that every wait watches. The user's console is read as input records
// (raw keys), or, when standard input or output is no console, by a thread of its own that reads
// what comes (a pipe, a file, a console in line mode) and hands it over.
//
// Output to a console is written as UTF-16 with WriteConsoleW rather than as UTF-8 bytes under
// the console's output code page set to UTF-8: the code page belongs to the whole console (the
// command prompt that started kavsim keeps it after kavsim ends, or fails), and older consoles
// show a character whose bytes are split between two writes as two wrong ones. To a pipe or a
// file the UTF-8 bytes go unchanged, as on Linux.
#include "user_console_windows.h"

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "user_console.h"

namespace kav {
namespace {

// After a close, log-off or shutdown event Windows ends the process as soon as the handler
// returns (and at the latest after a few seconds); the handler holds on meanwhile so that the
// main loop can log the user off first. The process ends as soon as the main thread is done.
constexpr DWORD kGraceForLogOff = 10'000;

std::atomic<bool> stop_requested{false};

// Manual reset: once set it stays set, as the request does.
HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void Raise() {
  stop_requested.store(true);
  if (StopEvent() != nullptr) SetEvent(StopEvent());
}

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Raise();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Raise();
      ::Sleep(kGraceForLogOff);
      return TRUE;
    default:
      return FALSE;
  }
}

void AppendUtf8(char32_t c, std::string& out) {
  auto put = [&](unsigned v) { out += static_cast<char>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// The sequence a terminal sends for a key that moves in or edits a line; nullptr for others.
const char* EditingKeySequence(WORD key) {
  switch (key) {
    case VK_UP:
      return "\033[A";
    case VK_DOWN:
      return "\033[B";
    case VK_RIGHT:
      return "\033[C";
    case VK_LEFT:
      return "\033[D";
    case VK_HOME:
      return "\033[H";
    case VK_END:
      return "\033[F";
    case VK_DELETE:
      return "\033[3~";
    default:
      return nullptr;
  }
}

bool IsHigh(wchar_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(wchar_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// A console handle: a character device that has a console mode.
bool IsConsole(HANDLE handle, DWORD& mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

void WriteTo(DWORD which, std::string_view utf8) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (IsConsole(handle, mode)) {
    const std::wstring wide = Wide(utf8);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      if (WriteConsoleW(handle, wide.data() + done, chunk, &n, nullptr) == 0 || n == 0) return;
      done += n;
    }
    return;
  }
  size_t done = 0;
  while (done < utf8.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size() - done, 1u << 20));
    if (WriteFile(handle, utf8.data() + done, chunk, &n, nullptr) == 0 || n == 0) return;
    done += n;
  }
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until `handle` is signalled (true), or a stop is or has been requested, or the clock
// reaches `end` (NowMs).
bool WaitUnlessStopped(HANDLE handle, int64_t end) {
  const int64_t left = end - NowMs();
  if (stop_requested.load() || left <= 0) return false;
  HANDLE wait[2] = {handle, StopEvent()};
  return WaitForMultipleObjects(wait[1] != nullptr ? 2 : 1, wait, FALSE,
                                static_cast<DWORD>(left)) == WAIT_OBJECT_0;
}

}  // namespace

void AppendKeyText(const INPUT_RECORD* records, size_t count, wchar_t& high_surrogate,
                   std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    const wchar_t c = key.uChar.UnicodeChar;
    const bool pressed = key.bKeyDown != 0;
    const bool alt_code = !pressed && key.wVirtualKeyCode == VK_MENU;  // Alt and a number
    const int times = pressed ? std::max<int>(key.wRepeatCount, 1) : 1;
    if (c == 0 && pressed) {
      const char* sequence = EditingKeySequence(key.wVirtualKeyCode);
      for (int t = 0; sequence != nullptr && t < times; ++t) out += sequence;
      continue;
    }
    if (c == 0 || c == 27 || (!pressed && !alt_code)) continue;
    for (int t = 0; t < times; ++t) {
      if (IsHigh(c)) {
        high_surrogate = c;
        continue;
      }
      if (IsLow(c)) {
        if (high_surrogate != 0) {
          AppendUtf8(0x10000 + ((static_cast<char32_t>(high_surrogate) - 0xD800) << 10) +
                         (static_cast<char32_t>(c) - 0xDC00),
                     out);
        }
      } else {
        AppendUtf8(c, out);
      }
      high_surrogate = 0;
    }
  }
}

void InstallStopRequests() {
  StopEvent();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
  return stop_requested.load();
}

void RequestStop() {
  Raise();
}

void SleepUnlessStopped(int ms) {
  if (stop_requested.load() || StopEvent() == nullptr) {
    ::Sleep(static_cast<DWORD>(ms));
    return;
  }
  WaitForSingleObject(StopEvent(), static_cast<DWORD>(ms));
}

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

uint32_t ProcessId() {
  return GetCurrentProcessId();
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void WriteOut(std::string_view utf8) {
  WriteTo(STD_OUTPUT_HANDLE, utf8);
}
void WriteErr(std::string_view utf8) {
  WriteTo(STD_ERROR_HANDLE, utf8);
}

struct UserConsole::State {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  bool in_console = false;
  DWORD in_mode = 0;
  bool out_console = false;
  DWORD out_mode = 0;
  bool ansi = false;  // the output takes ANSI sequences (set by us, given back at the end)
  bool raw = false;
  wchar_t high_surrogate = 0;

  // The reader thread's hand-over, when input is read by lines or from a pipe or file.
  std::mutex mutex;
  bool reading = false;
  std::string arrived;
  bool ended = false;
  HANDLE arrived_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Runs on the reader thread until the end of input. The thread keeps the state alive; at the
  // end of the program it may still wait in a read, which the end of the process ends.
  static void ReadAll(const std::shared_ptr<State>& self) {
    for (;;) {
      std::string text;
      bool more = false;
      if (self->in_console) {
        wchar_t buffer[512];
        DWORD n = 0;
        more = ReadConsoleW(self->in, buffer, 512, &n, nullptr) != 0 && n > 0 &&
               buffer[0] != 0x1A;  // Ctrl-Z at the start of a line ends the input, as ReadFile's
        if (more) text = Utf8(std::wstring_view(buffer, n));
      } else {
        char buffer[512];
        DWORD n = 0;
        more = ReadFile(self->in, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0;
        if (more) text.assign(buffer, n);
      }
      const std::lock_guard<std::mutex> lock(self->mutex);
      if (more) {
        self->arrived += text;
      } else {
        self->ended = true;
      }
      SetEvent(self->arrived_event);
      if (!more) return;
    }
  }
};

UserConsole::UserConsole() : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.in_console = IsConsole(s.in, s.in_mode);
  s.out_console = IsConsole(s.out, s.out_mode);
  if (s.out_console) {
    s.ansi = SetConsoleMode(s.out, s.out_mode | ENABLE_PROCESSED_OUTPUT |
                                       ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

UserConsole::~UserConsole() {
  StopRawKeys();
  if (state_->ansi) SetConsoleMode(state_->out, state_->out_mode);
}

bool UserConsole::OutputIsTerminal() const {
  return state_->ansi;
}

bool UserConsole::StartRawKeys() {
  State& s = *state_;
  if (s.raw) return true;
  if (!s.in_console || !s.ansi || s.reading) return false;
  // No line editing or echo, and Ctrl-C as a key (byte 3) rather than a stop request, as on a
  // terminal in raw mode; keys as records, not as escape sequences; no mouse or window events.
  // Ctrl-Break and closing the window still come to the control handler.
  const DWORD raw =
      s.in_mode &
      ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                          ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  if (SetConsoleMode(s.in, raw) == 0) return false;
  s.raw = true;
  return true;
}

void UserConsole::StopRawKeys() {
  if (!state_->raw) return;
  SetConsoleMode(state_->in, state_->in_mode);
  state_->raw = false;
}

int UserConsole::Width() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!state_->out_console || GetConsoleScreenBufferInfo(state_->out, &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

UserConsole::Input UserConsole::Read(int ms, std::string& bytes) {
  State& s = *state_;
  const int64_t end = NowMs() + ms;
  if (s.raw) {
    for (;;) {
      if (!WaitUnlessStopped(s.in, end)) return Input::kNone;
      DWORD count = 0;
      if (GetNumberOfConsoleInputEvents(s.in, &count) == 0) return Input::kEnd;
      if (count == 0) continue;
      INPUT_RECORD records[64];
      DWORD got = 0;
      if (ReadConsoleInputW(s.in, records, 64, &got) == 0) return Input::kEnd;
      AppendKeyText(records, got, s.high_surrogate, bytes);
      return Input::kBytes;
    }
  }
  if (!s.reading) {
    s.reading = true;
    std::thread(State::ReadAll, state_).detach();
  }
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.arrived.empty()) {
        bytes += s.arrived;
        s.arrived.clear();
        return Input::kBytes;
      }
      if (s.ended) return Input::kEnd;
      ResetEvent(s.arrived_event);
    }
    if (!WaitUnlessStopped(s.arrived_event, end)) return Input::kNone;
  }
}

}  // namespace kav
