/*
 * Keeps for each address a count of connections still logging in and a queue of admission times,
 * and judges a new connection by both. Admit adds to both; LoggedIn lowers only the count, so the
 * attempt weighs on its address until a minute has passed. Times must not run backward, because
 * the queues are trimmed from the front.
 */
#include "login_limits.h"

namespace kav {
namespace {

constexpr int64_t kMinuteMs = 60 * 1000;
constexpr int64_t kSweepEveryMs = 1000;  // the look at every address, for those to forget

std::string AddressOf(const std::string& peer) {
  const size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

}  // namespace

LoginLimits::Verdict LoginLimits::Admit(const std::string& peer, int64_t now_ms) {
  if (!swept_ms_ || now_ms - *swept_ms_ >= kSweepEveryMs) {
    Forget(now_ms);
    swept_ms_ = now_ms;
  }
  Address& address = addresses_[AddressOf(peer)];
  // An admission at 0 still counts at 59999 and goes at 60000.
  while (!address.admitted.empty() && now_ms - address.admitted.front() >= kMinuteMs) {
    address.admitted.pop_front();
  }
  Verdict verdict = Verdict::kAdmit;
  if (address.logging_in >= at_once_) {
    verdict = Verdict::kTooManyAtOnce;
  } else if (address.admitted.size() >= static_cast<size_t>(a_minute_)) {
    verdict = Verdict::kTooManyAMinute;
  } else {
    ++address.logging_in;
    address.admitted.push_back(now_ms);
  }
  if (address.logging_in == 0 && address.admitted.empty()) addresses_.erase(AddressOf(peer));
  return verdict;
}

void LoginLimits::LoggedIn(const std::string& peer) {
  auto it = addresses_.find(AddressOf(peer));
  // Without this check, one report too many would take the count below zero and let in more than
  // at_once_.
  if (it == addresses_.end() || it->second.logging_in == 0) return;
  --it->second.logging_in;
}

void LoginLimits::Forget(int64_t now_ms) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    std::deque<int64_t>& admitted = it->second.admitted;
    while (!admitted.empty() && now_ms - admitted.front() >= kMinuteMs) admitted.pop_front();
    if (it->second.logging_in == 0 && admitted.empty()) {
      it = addresses_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kav
