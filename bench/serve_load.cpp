// serve_load: many users of kavsim serve at once, each sending commands to the dealer, over
// telnet or (--web) over the web door's WebSocket.
//   serve_load PORT USERS ROUNDS [--web]
// Logs USERS users in (names Load1, Load2, ...), then each user, ROUNDS times and all of them at
// the same time, sends "/bj cd" and "/bj off" in one write (two lines, or two frames) and waits
// for both answers ("You have ... Cyberdollars." and "You aren't playing ..."), then pauses 500
// to 600 ms: two lines a round stay within the server's bound on lines per second (4), so no
// line waits for its turn there.
// Checks that every command is answered once and in order (each round's two answers, in the order
// sent, and nothing else from the dealer), and prints the time from the write of a round's commands
// (their last byte on the socket) to the arrival of the CD answer on the socket: p50, p90, p99,
// max, and p50 and p99 again without the first round, in which every user sends at once. With
// SERVE_PID set to the server's process id, it also prints the server's CPU time in the rounds
// alone (from /proc/PID/schedstat), per command: the log-ins before them and the log-offs after
// them, which every other user hears of, are not in it.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/telnet_client.h"
#include "support/web_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using kav::test::TelnetClient;
using kav::test::WebClient;

constexpr char kCd[] = "Cyberdollars.";
constexpr char kOff[] = "You aren't playing";

template <typename Client>
struct User {
  std::unique_ptr<Client> client;
  int round = 0;
  bool waiting = false;
  bool cd_seen = false;
  Clock::time_point sent;
  Clock::time_point next;
  size_t looked = 0;  // how far the text has been read for answers
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The CPU time of SERVE_PID so far, in nanoseconds; -1 without it.
double ServerCpuNs() {
  const char* pid = std::getenv("SERVE_PID");
  if (pid == nullptr) return -1;
  std::ifstream stat(std::string("/proc/") + pid + "/schedstat");
  double ns = -1;
  stat >> ns;
  return ns;
}

std::unique_ptr<TelnetClient> Connect(int port, TelnetClient*) {
  return std::make_unique<TelnetClient>(port, TelnetClient::Options{"XTERM", 200, 0});
}
std::unique_ptr<WebClient> Connect(int port, WebClient*) {
  return std::make_unique<WebClient>(port);
}
// The round's two commands in one write.
std::string Commands(TelnetClient*) {
  return "/bj cd\r\n/bj off\r\n";
}
std::string Commands(WebClient*) {
  return kav::test::ClientFrame("/bj cd") + kav::test::ClientFrame("/bj off");
}

template <typename Client>
int Run(int port, int users, int rounds, const char* door) {
  std::vector<User<Client>> all(static_cast<size_t>(users));
  const std::string commands = Commands(static_cast<Client*>(nullptr));
  for (int i = 0; i < users; ++i) {
    User<Client>& u = all[static_cast<size_t>(i)];
    u.client = Connect(port, static_cast<Client*>(nullptr));
    if (!u.client->LogIn("Load" + std::to_string(i + 1))) {
      std::fprintf(stderr, "user %d could not log in:\n%s\n", i + 1, u.client->text().c_str());
      return 1;
    }
  }
  // Everybody's log-on notices have come before the rounds start.
  for (User<Client>& u : all) u.client->Read(20);
  for (User<Client>& u : all) {
    u.client->Pump();
    u.client->Forget();
    u.looked = u.client->text().size();
  }
  std::mt19937 random(1);
  std::vector<double> micros;
  std::vector<double> later;  // the rounds after the first, in which all users send at once
  int wrong = 0;
  int done = 0;
  const auto give_up = Clock::now() + std::chrono::minutes(10);
  const double cpu_start = ServerCpuNs();
  const auto start = Clock::now();
  for (User<Client>& u : all) u.next = start;
  std::vector<pollfd> polled(all.size());
  while (done < users && Clock::now() < give_up) {
    const auto now = Clock::now();
    for (User<Client>& u : all) {
      if (u.waiting || u.round == rounds || now < u.next) continue;
      u.cd_seen = false;
      u.waiting = true;
      u.client->Send(commands);
      u.sent = Clock::now();
    }
    for (size_t i = 0; i < all.size(); ++i) polled[i] = {all[i].client->fd(), POLLIN, 0};
    ::poll(polled.data(), polled.size(), 1);
    const auto arrived = Clock::now();
    for (size_t i = 0; i < all.size(); ++i) {
      User<Client>& u = all[i];
      if ((polled[i].revents & POLLIN) == 0) continue;
      while (u.client->Pump()) {
      }
      const std::string& text = u.client->text();
      for (;;) {
        const size_t cd = text.find(kCd, u.looked);
        const size_t off = text.find(kOff, u.looked);
        if (cd == std::string::npos && off == std::string::npos) break;
        if (!u.waiting) {
          ++wrong;  // an answer to nothing
          u.looked = std::min(cd, off) + 1;
          continue;
        }
        if (!u.cd_seen) {
          if (off < cd) ++wrong;  // out of order
          if (cd == std::string::npos) break;
          u.cd_seen = true;
          micros.push_back(std::chrono::duration<double, std::micro>(arrived - u.sent).count());
          if (u.round > 0) later.push_back(micros.back());
          u.looked = cd + 1;
          continue;
        }
        if (off == std::string::npos) break;
        if (cd < off) ++wrong;  // a second CD answer
        u.looked = off + 1;
        u.waiting = false;
        ++u.round;
        u.next = arrived + std::chrono::milliseconds(500 + random() % 101);
        if (u.round == rounds) ++done;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_rounds = ServerCpuNs() - cpu_start;
  // Nothing more comes: no answer twice.
  for (User<Client>& u : all) u.client->Read(5);
  size_t extra = 0;
  for (User<Client>& u : all) {
    extra += Count(u.client->text().substr(u.looked), kCd) +
             Count(u.client->text().substr(u.looked), kOff);
  }
  std::sort(micros.begin(), micros.end());
  std::sort(later.begin(), later.end());
  auto at = [&](double q) {
    return micros.empty() ? 0.0
                          : micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  const long expected = static_cast<long>(users) * rounds;
  std::printf(
      "users: %d  rounds: %d  commands: %ld in %.1f s  answered once and in order: %s "
      "(rounds finished %zu of %ld, wrong %d, extra %zu)\n",
      users, rounds, 2 * expected, seconds,
      micros.size() == static_cast<size_t>(expected) && wrong == 0 && extra == 0 ? "yes" : "NO",
      micros.size(), expected, wrong, extra);
  std::printf("CD over %s: p50: %.0f us  p90: %.0f us  p99: %.0f us  max: %.0f us\n", door, at(0.5),
              at(0.9), at(0.99), micros.empty() ? 0.0 : micros.back());
  if (rounds > 1 && !later.empty()) {
    auto in_later = [&](double q) {
      return later[static_cast<size_t>(q * static_cast<double>(later.size() - 1))];
    };
    std::printf("  without the first round (all %d at once): p50: %.0f us  p99: %.0f us\n", users,
                in_later(0.5), in_later(0.99));
  }
  if (cpu_start >= 0) {
    std::printf("server CPU in the rounds alone: %.2f s, %.0f us per command\n", cpu_rounds / 1e9,
                cpu_rounds / 1e3 / static_cast<double>(2 * expected));
  }
  return micros.size() == static_cast<size_t>(expected) && wrong == 0 && extra == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool web = argc == 5 && std::string(argv[4]) == "--web";
  if (argc != 4 && !web) {
    std::fprintf(stderr, "usage: serve_load PORT USERS ROUNDS [--web]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int users = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  return web ? Run<WebClient>(port, users, rounds, "the web")
             : Run<TelnetClient>(port, users, rounds, "telnet");
}
