// serve_lock: what the host's lock, held by another process, costs the users of kavsim serve.
//   serve_lock PORT WORKDIR ROUNDS
// Logs in Ann and Bob, then ROUNDS rounds with the lock free and ROUNDS with KAVSIM.LCK held by
// this program for HOLD_MS (300) ms. In each round Ann sends a public line (which needs the lock)
// and at once a new connection is opened and Bob types "/who" (neither of which needs it): it
// times the new connection's greeting ("Welcome") and Bob's answer from the connect and the
// write, and Ann's line at Bob from its write (lock free) or from the lock's release (held).
// Rounds are 300 ms apart, within the server's bound on lines a second. Prints p50 and max of
// each, in milliseconds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/telnet_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using kav::test::TelnetClient;
constexpr int kHoldMs = 300;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void Print(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("  %-40s p50 %7.1f ms   max %7.1f ms\n", what, times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: serve_lock PORT WORKDIR ROUNDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string lock_path = std::string(argv[2]) + "/KAVSIM.LCK";
  const int rounds = std::max(1, std::atoi(argv[3]));
  const TelnetClient::Options xterm{"XTERM", 80, 0};
  TelnetClient ann(port, xterm);
  TelnetClient bob(port, xterm);
  if (!ann.LogIn("Ann") || !bob.LogIn("Bob")) {
    std::fprintf(stderr, "serve_lock: cannot log in\n");
    return 1;
  }
  for (const bool held : {false, true}) {
    std::vector<double> greeting, who, line;
    for (int r = 0; r < rounds; ++r) {
      // Within the server's lines a second (4) for Ann and Bob, one line each a round.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int lock = ::open(lock_path.c_str(), O_RDWR);
      if (held && (lock < 0 || ::flock(lock, LOCK_EX) != 0)) {
        std::fprintf(stderr, "serve_lock: cannot hold %s\n", lock_path.c_str());
        return 1;
      }
      const std::string text = "round " + std::to_string(r) + (held ? " held" : " free");
      bob.Forget();
      ann.Line(text);
      const Clock::time_point sent = Clock::now();
      TelnetClient fresh(port, xterm);
      const bool greeted = fresh.WaitFor("Welcome", 10000);
      greeting.push_back(Ms(sent, Clock::now()));
      const Clock::time_point asked = Clock::now();
      bob.Line("/who");
      const bool answered = bob.WaitFor("You are Bob", 10000);
      who.push_back(Ms(asked, Clock::now()));
      Clock::time_point from = sent;
      if (held) {
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(kHoldMs));
        ::flock(lock, LOCK_UN);
        from = Clock::now();
      }
      if (lock >= 0) ::close(lock);
      const bool heard = bob.WaitFor("Ann: " + text, 10000);
      line.push_back(Ms(from, Clock::now()));
      if (!greeted || !answered || !heard) {
        std::fprintf(stderr, "serve_lock: round %d (%s): no answer within 10 s\n", r,
                     held ? "held" : "free");
        return 1;
      }
    }
    std::printf("%s:\n", held ? "the lock held elsewhere" : "the lock free");
    Print("a new connection's greeting", greeting);
    Print("Bob's /who answered", who);
    Print(held ? "Ann's line at Bob, from the release" : "Ann's line at Bob", line);
  }
  return 0;
}
