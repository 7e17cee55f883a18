// A program started for an end-to-end test: its output goes to a file, its input is a pipe that
// the test writes to, and it never outlives the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kav {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments that follow. Standard output and standard error
  // go to `log_path`; standard input is a pipe that stays open until CloseInput. Throws
  // std::runtime_error when the process cannot be made.
  ChildProcess(const std::vector<std::string>& argv, std::string log_path);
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
  // when it still runs.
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
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  std::string log_path_;
};

}  // namespace kav
