// The bounds on connections from one address that log in to the host, for a door that many
// reach over the network (kavsim serve): so that one address cannot hold every node in its log-in
// time, nor open connection after connection. No I/O: the server tells it what happens.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace kav {

class LoginLimits {
 public:
  enum class Verdict {
    kAdmit,           // counted: as logging in, and as one of the address's attempts this minute
    kTooManyAtOnce,   // `at_once` connections from the address are logging in already
    kTooManyAMinute,  // `a_minute` connections were admitted from it in the last 60 seconds
  };

  // `at_once`, `a_minute`: 1 and more.
  LoginLimits(int at_once, int a_minute) : at_once_(at_once), a_minute_(a_minute) {}

  // A new connection from `peer` ("HOST:PORT", "[HOST]:PORT"; the port is no part of the
  // address) at `now_ms` (a steady clock). A refused one is not counted.
  Verdict Admit(const std::string& peer, int64_t now_ms);
  // A connection that Admit counted has logged in, or has gone before: it is logging in no more.
  void LoggedIn(const std::string& peer);

  // Addresses with something counted, for a test of the bound on memory.
  size_t Addresses() const { return addresses_.size(); }

 private:
  struct Address {
    int logging_in = 0;
    std::deque<int64_t> admitted;  // the times of the last minute's admissions, oldest first
  };
  // Forgets admissions older than a minute, and addresses left with nothing (a look at every
  // address, taken once a second at most).
  void Forget(int64_t now_ms);

  int at_once_;
  int a_minute_;
  std::map<std::string, Address> addresses_;
  std::optional<int64_t> swept_ms_;  // when Forget last looked
};

}  // namespace kav
