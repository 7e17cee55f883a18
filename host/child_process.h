// A program started for an end-to-end test: its output goes to a file, its input is a pipe that
// the test writes to, and it never outlives the object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kav {

class ChildProcess {
 public:
  // Where standard output and standard error go: the log file itself, or a pipe that a thread of
  // ours drains into the log file as soon as bytes come (as a service wrapper or a log collector
  // reads a program).
  enum class OutputTo { kFile, kPipe };

  // Starts argv[0] (a path) with the arguments that follow. Standard output and standard error
  // go to `log_path` (through a pipe with kPipe); standard input is a pipe that stays open until
  // CloseInput. Throws std::runtime_error when the process cannot be made.
  ChildProcess(const std::vector<std::string>& argv, std::string log_path,
               OutputTo to = OutputTo::kFile);
  // Kills the process (SIGKILL) if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes the line and a "\n". False when the input is closed or the process has gone.
  bool WriteLine(const std::string& line);
  void CloseInput();
  void Signal(int signal);

  // Waits up to `timeout` for the end. The exit code, or 128 + the signal that ended it; nullopt
  // when it still runs. With kPipe, once it has ended, also for the pipe's last bytes (until the
  // pipe's end, or a few seconds without a byte from what the program left running).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();

  // Everything written so far.
  std::string Output() const;
  // Waits until `ready` holds for the output, or the process ends, or `timeout` passes; returns
  // whether it held.
  bool WaitForOutput(const std::function<bool(const std::string&)>& ready,
                     std::chrono::milliseconds timeout);
  bool WaitForOutput(const std::string& part, std::chrono::milliseconds timeout);

 private:
  void DrainOutput();

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  std::string log_path_;
  int output_ = -1;  // kPipe: the pipe's reading end, until the drain has ended
  std::thread drain_;
  std::atomic<bool> ended_{false};
};

}  // namespace kav
