// The simulator's few calls to the system for its own programs (kavsim): stop requests, a sleep
// that a stop cuts short, the clock and process id, the command line, and the user's terminal.
// One file per system (user_console_posix.cpp, user_console_windows.cpp); what they share is said
// here, and where a system does something its own way it says so.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kav {

// From now on the system's stop requests (SIGTERM, SIGINT and SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break, closing the console window, logging off and shutting down on Windows) raise the
// stop flag instead of ending the program, and wake whoever waits in SleepUnlessStopped or
// UserConsole::Read. On POSIX a write to a closed pipe no longer ends it either.
void InstallStopRequests();
// True once a stop has been requested; it stays so.
bool StopRequested();
// Requests a stop as the system's requests do. Safe from any thread.
void RequestStop();
// Sleeps for `ms`; a stop requested meanwhile ends the sleep at once. One requested before does
// not shorten it, so that a program that goes on after a stop to end in order (a bot logging
// off) still sleeps between its steps.
void SleepUnlessStopped(int ms);

// The local time of `t`.
std::tm LocalTime(std::time_t t);
uint32_t ProcessId();

// The program's arguments (argv[0] first) in UTF-8, however the system hands them over: on
// Windows from the wide command line, since `argv` holds them in the ANSI code page there.
std::vector<std::string> CommandLine(int argc, char** argv);

// Writes UTF-8 text to standard output or standard error at once (no buffering in between). To a
// pipe or file the bytes go as they are on every system; a Windows console is given the text as
// UTF-16, so it shows every character whatever its code page.
void WriteOut(std::string_view utf8);
void WriteErr(std::string_view utf8);

// The user's terminal: standard input and output as the chat uses them. At most one at a time.
class UserConsole {
 public:
  UserConsole();
  ~UserConsole();  // gives the terminal back its modes
  UserConsole(const UserConsole&) = delete;
  UserConsole& operator=(const UserConsole&) = delete;

  // Standard output is a terminal that takes ANSI sequences: colours (SGR) and erasing a line.
  bool OutputIsTerminal() const;
  // Puts standard input into raw keys: every key as it is typed, no echo, Ctrl-C as byte 3.
  // Only when input and output are both a terminal (see OutputIsTerminal), and before the first
  // Read; false, with nothing changed, otherwise.
  bool StartRawKeys();
  // Gives back the input's own mode (also done at the end).
  void StopRawKeys();
  // The terminal's width in columns; 0 when standard output is not a terminal.
  int Width() const;

  enum class Input { kNone, kBytes, kEnd };
  // Waits up to `ms` for input; kNone at once when a stop is or has been requested. kBytes
  // appends what came, in UTF-8 (raw keys: the bytes a terminal sends for them; on Windows, which
  // has no such bytes for keys, the same sequences for the arrows, Home, End and Delete, and
  // nothing for the other keys that give no character); kEnd at the end of input.
  Input Read(int ms, std::string& bytes);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kav
