// The real dealer's console when nothing reads it, and when a user's name is built to look like
// lines of the operator's log. Standard output is a pipe the test holds; standard error goes to
// a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool WaitFor(Condition condition, seconds limit = seconds(20)) {
  const auto give_up = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

kav::Message Command(int node, const std::string& sender, const std::string& text) {
  kav::Message m;
  m.type = kav::kPrivate;
  m.from_node = node;
  m.sender = sender;
  m.text = text;
  return m;
}

// The dealer with its standard output on a pipe that only the test reads, when it chooses to.
class PipedDealer {
 public:
  // With `stalled`, the pipe is full before the dealer starts. `locale`, when given, is the
  // dealer's LC_ALL (its LC_CTYPE and LANG are left out then).
  PipedDealer(const std::string& work, const std::string& error_log, bool stalled,
              const char* locale = nullptr, const std::vector<std::string>& options = {}) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    read_fd_ = out[0];
    input_fd_ = in[1];
    fcntl(read_fd_, F_SETFD, FD_CLOEXEC);
    fcntl(input_fd_, F_SETFD, FD_CLOEXEC);
    write_fd_ = out[1];
    if (stalled) Stall();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {VELDRA_BINARY};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(work);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable(*entry);
      const bool of_locale = variable.rfind("LC_ALL=", 0) == 0 ||
                             variable.rfind("LC_CTYPE=", 0) == 0 || variable.rfind("LANG=", 0) == 0;
      if (locale == nullptr || !of_locale) environment.push_back(variable);
    }
    if (locale != nullptr) environment.push_back(std::string("LC_ALL=") + locale);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int failed = posix_spawn(&pid_, VELDRA_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (failed != 0) throw std::runtime_error("cannot start the dealer");
  }
  ~PipedDealer() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(read_fd_);
    close(write_fd_);
    close(input_fd_);
  }

  // Fills the pipe, as a reader that has stopped reading leaves it.
  void Stall() {
    int flags = fcntl(write_fd_, F_GETFL);
    fcntl(write_fd_, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(1, '#');
    while (write(write_fd_, filler.data(), 1) == 1) {
    }
    fcntl(write_fd_, F_SETFL, flags);
  }
  // Reads what the pipe holds now, the filler left out.
  std::string Read() {
    char buffer[65536];
    pollfd ready{read_fd_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      ssize_t n = read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '#') output_ += buffer[i];
      }
    }
    return output_;
  }
  bool OutputHolds(const std::string& part) {
    return WaitFor([&] { return Read().find(part) != std::string::npos; });
  }

  void Signal(int signal) { kill(pid_, signal); }
  // The exit code (128 + the signal that ended it), or nullopt when it still runs by then.
  std::optional<int> Wait(milliseconds limit) {
    WaitFor(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        std::chrono::duration_cast<seconds>(limit));
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  int write_fd_ = -1;  // kept, so that the test can fill the pipe
  int input_fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

class ConsoleOutputTest : public ::testing::Test {
 protected:
  ConsoleOutputTest() : host_(dir_.path()) {
    host_.Init(6);
    host_.LogOnUser(1, "user1");
  }
  int DealerNode() {
    int node = 0;
    EXPECT_TRUE(WaitFor([&] {
      node = host_.FindDealer().value_or(0);
      return node != 0;
    })) << "the dealer never logged on";
    return node;
  }

  kav::TempDir dir_;
  kav::HostDir host_;
};

TEST_F(ConsoleOutputTest, AStalledOutputNeitherStopsTheTableNorAStopSignal) {
  PipedDealer dealer(host_.path(), dir_.path() + "stderr.log", true);  // not even the banner
  const int node = DealerNode();

  // The table plays on: a join is answered while nobody reads the console.
  host_.Drain(1);
  host_.Deliver(node, Command(1, "user1", "on"));
  ASSERT_TRUE(WaitFor([&] {
    for (const kav::Message& m : host_.Drain(1)) {
      if (m.text.find("now be playing") != std::string::npos) return true;
    }
    return false;
  })) << "the join was not answered";

  // Once the reader reads again, the lines that could not be written are counted; they never
  // arrive late (the dealer may write its next line into the room this read makes).
  const std::string after_the_stall = dealer.Read();
  EXPECT_EQ(after_the_stall.find("VELDRA v2.00"), std::string::npos) << after_the_stall;
  EXPECT_EQ(after_the_stall.find("Logging onto KAV"), std::string::npos) << after_the_stall;
  host_.Deliver(node, Command(1, "user1", "off"));
  ASSERT_TRUE(dealer.OutputHolds("user1 is dealt out")) << dealer.Read();
  EXPECT_NE(dealer.Read().find("console lines were dropped"), std::string::npos) << dealer.Read();

  // Stalled again, a stop signal still logs the dealer off at once. The bound is generous; the
  // dealer needs a small part of it.
  dealer.Stall();
  const auto signalled = Clock::now();
  dealer.Signal(SIGTERM);
  std::optional<int> code = dealer.Wait(milliseconds(5000));
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - signalled);
  ASSERT_TRUE(code.has_value()) << "still running with a stalled output after SIGTERM";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(host_.InUse(node), 0) << "logged off";
  std::cout << "SIGTERM with a stalled output honoured in " << took.count() << " ms\n";
}

// Without a terminal the console is plain text: one line per console line, and no control byte
// at all, so no colour code either, whatever a user's name holds.
TEST_F(ConsoleOutputTest, ALineBreakInAUsersNameStaysInsideItsConsoleLine) {
  host_.LogOnUser(2, "Red");
  PipedDealer dealer(host_.path(), dir_.path() + "stderr.log", false);
  const int node = DealerNode();
  host_.Deliver(node, Command(2, "\x1b[31mRed\x1b[0m", "on"));
  host_.Deliver(node, Command(1, "Eve\r\nRuntime error 5", "on"));
  ASSERT_TRUE(dealer.OutputHolds("Runtime error 5 joins the blackjack game.")) << dealer.Read();
  for (char c : dealer.Read()) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int{c};
  }
  EXPECT_NE(dealer.Read().find("\\x1b[31mRed\\x1b[0m joins"), std::string::npos) << dealer.Read();
  std::istringstream lines(dealer.Read());
  std::string line;
  bool seen = false;
  while (std::getline(lines, line)) {
    EXPECT_NE(line.rfind("Runtime error", 0), 0u) << "a forged line: " << line;
    if (line == "Eve\\x0d\\x0aRuntime error 5 joins the blackjack game.") seen = true;
  }
  EXPECT_TRUE(seen) << dealer.Read();
}

// The journal's view of a run: names as the operator's locale shows them, and a line that says
// the dealer logged off, and why.
TEST_F(ConsoleOutputTest, NamesFollowTheLocaleAndAStopSaysTheDealerLoggedOff) {
  struct Case {
    const char* locale;
    const char* joined;
  } cases[] = {
      {"C.UTF-8", "Zo\xc3\xab\\x07 joins the blackjack game."},
      {"C", "Zo\\x89\\x07 joins the blackjack game."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    PipedDealer dealer(host_.path(), dir_.path() + "stderr.log", false, c.locale);
    const int node = DealerNode();
    host_.Deliver(node, Command(1, "Zo\x89\x07", "on"));
    EXPECT_TRUE(dealer.OutputHolds(c.joined)) << dealer.Read();
    dealer.Signal(SIGTERM);
    EXPECT_EQ(dealer.Wait(seconds(20)), 0);
    const std::string said =
        "\nThe dealer logged off node " + std::to_string(node) + " (SIGTERM).\n";
    EXPECT_NE(dealer.Read().find(said), std::string::npos) << dealer.Read();
    ASSERT_TRUE(WaitFor([&] { return !host_.FindDealer(); }));
  }
}

// The idle table tries a deal each time its pause has passed; with idle_lines = false the plain
// lines leave those attempts out, and a deal with a player is written as ever.
TEST_F(ConsoleOutputTest, IdleDealAttemptsCanBeLeftOutOfThePlainLines) {
  for (const bool idle_lines : {true, false}) {
    SCOPED_TRACE(idle_lines);
    const std::string config = dir_.path() + "veldra.toml";
    std::ofstream(config) << "[timing]\nnew_game_delay = 0\n[console]\nidle_lines = "
                          << (idle_lines ? "true" : "false") << "\n";
    PipedDealer dealer(host_.path(), dir_.path() + "stderr.log", false, nullptr,
                       {"--config", config});
    const int node = DealerNode();
    if (idle_lines) {
      EXPECT_TRUE(dealer.OutputHolds("Starting a new blackjack game\nNo players.\n"))
          << dealer.Read();
    } else {
      // A deal is tried about every second: a few go by unwritten.
      std::this_thread::sleep_for(seconds(3));
      host_.Deliver(node, Command(1, "user1", "on"));
      EXPECT_TRUE(dealer.OutputHolds("Starting a new blackjack game\nIt is user1's turn"))
          << dealer.Read();
      EXPECT_EQ(dealer.Read().find("No players."), std::string::npos) << dealer.Read();
    }
    dealer.Signal(SIGTERM);
    EXPECT_EQ(dealer.Wait(seconds(20)), 0);
    ASSERT_TRUE(WaitFor([&] { return !host_.FindDealer(); }));
  }
}

}  // namespace
