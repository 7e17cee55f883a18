/*
 * Carries a user's log on, log off and typed lines into other nodes' message files, and drains
 * what has arrived for him. What he sends is built by From and delivered under a HostLock, to the
 * dealer alone or through Broadcast to the other nodes in use. With an outbox attached, lines for
 * the dealer queue there, and Broadcast flushes them before it takes the lock itself. Receiving
 * takes no host lock: it watches the node's flag file until that stops changing, then drains the
 * node.
 */
#include "host_user.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "host_system.h"
#include "host_text.h"

namespace kav {
namespace {

// With these values Receive sleeps at most 300 / 20 = 15 times before it drains regardless.
constexpr int64_t kSettleMs = 20;
constexpr int64_t kMostSettleMs = 300;

}  // namespace

HostLock::HostLock(const HostDir& dir)
    : file_(dir.PathOf("KAVSIM.LCK"), true, Sharing::kOwnerOnly) {
  const std::optional<int64_t> deadline = dir.lock_deadline();
  if (!deadline) {
    file_.LockExclusive();
    return;
  }
  // The try comes before the look at the clock, so a deadline already past still gets one try. The
  // deadline must be in milliseconds of steady_clock, the clock read here.
  while (!file_.TryLockExclusive()) {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (now >= *deadline) throw HostBusy();
    std::this_thread::sleep_for(milliseconds(1));
  }
}

HostUser::HostUser(HostDir dir, int node, std::string name, bool female)
    : dir_(std::move(dir)), node_(node), name_(std::move(name)), female_(female) {}

Message HostUser::From(int type, const std::string& text, int to_node) const {
  Message m;
  m.type = type;
  m.from_node = node_;
  m.to_node = to_node;
  m.sender = name_;
  m.text = text;
  return m;
}

// The outer optional says whether a look was made, the inner one what it found. So "no dealer" is
// remembered too, until the next Flush.
std::optional<int> DealerOutbox::Dealer() {
  if (!dealer_) dealer_ = dir_.FindDealer();
  return *dealer_;
}

void DealerOutbox::Add(int dealer, Message message) {
  waiting_.emplace_back(dealer, std::move(message));
}

void DealerOutbox::Flush() {
  dealer_.reset();
  if (waiting_.empty()) return;
  // The lock comes before waiting_ is emptied: if it throws HostBusy, the lines are still queued.
  HostLock lock(dir_);
  std::vector<std::pair<int, Message>> going = std::move(waiting_);
  waiting_.clear();
  dir_.DeliverAll(going);
}

int HostUser::Broadcast(const Message& message) {
  // Flush takes the host lock itself, so it must finish before the lock below is taken; nested,
  // the second would wait for the first.
  if (outbox_ != nullptr) outbox_->Flush();
  HostLock lock(dir_);
  std::vector<int> others = dir_.NodesInUse();
  std::erase(others, node_);
  return dir_.DeliverToEach(others, message);
}

void HostUser::ClaimNode(HostDir& dir, int node, const std::string& name, bool female,
                         const HostLock&) {
  dir.LogOnUser(node, name, female);
}

void HostUser::LogOn() {
  {
    // The block ends the lock before Broadcast takes its own.
    HostLock lock(dir_);
    if (dir_.InUse(node_) != 1 || dir_.Handle(node_) != name_ || dir_.IsFemale(node_) != female_)
      ClaimNode(dir_, node_, name_, female_, lock);
  }
  Broadcast(From(kLogOn, "", -1));
}

void HostUser::LogOff(int type) {
  // If this throws HostBusy, the node is not freed yet.
  Broadcast(From(type, "", -1));
  dir_.LogOffUser(node_);
}

bool HostUser::SendToDealer(const std::string& words) {
  std::optional<int> dealer = outbox_ != nullptr ? outbox_->Dealer() : Dealer();
  if (!dealer) return false;
  if (outbox_ != nullptr) {
    outbox_->Add(*dealer, From(kPrivate, words, -1));
    return true;
  }
  HostLock lock(dir_);
  dir_.Deliver(*dealer, From(kPrivate, words, -1));
  return true;
}

int HostUser::SendPublic(const std::string& line) {
  return Broadcast(From(kPublicText, line, -1));
}

int HostUser::SendAction(int target_node, const std::string& text) {
  return Broadcast(From(kAction, text, target_node));
}

std::vector<HostPerson> HostUser::People() const {
  std::vector<HostPerson> people;
  std::optional<int> dealer = Dealer();
  const std::vector<std::string> handles = dir_.Handles();
  for (int node : dir_.NodesInUse()) {
    if (node == node_) continue;
    const auto at = static_cast<size_t>(node);
    // The list of handles may be shorter than the node number; such a node is shown with an empty
    // name.
    const std::string handle = at < handles.size() ? handles[at] : std::string();
    people.push_back({node, PlainText(handle), dealer && *dealer == node});
  }
  return people;
}

std::vector<Message> HostUser::Receive() {
  if (dir_.ChangeFlag(node_) == 0) return {};
  constexpr auto kSettle = std::chrono::milliseconds(kSettleMs);
  constexpr int kMostWaits = kMostSettleMs / kSettleMs;
  std::vector<uint8_t> flags = dir_.ReadFile(FlagFile(node_));
  for (int i = 0; i < kMostWaits; ++i) {
    std::this_thread::sleep_for(kSettle);
    std::vector<uint8_t> now = dir_.ReadFile(FlagFile(node_));
    if (now == flags) break;
    flags = std::move(now);
  }
  return dir_.Drain(node_);
}

std::vector<Message> HostUser::ReceiveWhenSettled(bool flag_up, int64_t now_ms) {
  if (!flag_up && settle_first_ < 0) return {};
  // Between two looks the file only gains marks (only this reader frees a slot), so the same
  // bytes at two looks a settle time apart mean it has not changed in between: no look is
  // needed before then.
  if (settle_first_ >= 0 && now_ms < SettledAt()) return {};
  std::vector<uint8_t> flags = dir_.ReadFile(FlagFile(node_));
  if (settle_first_ < 0) {
    settle_flags_ = std::move(flags);
    settle_first_ = settle_since_ = now_ms;
    return {};
  }
  // A change seen 300 ms or more after the first look falls through to the drain, so a steady
  // stream of messages cannot put it off for ever.
  if (flags != settle_flags_) {
    settle_flags_ = std::move(flags);
    settle_since_ = now_ms;
    if (now_ms - settle_first_ < kMostSettleMs) return {};
  } else if (now_ms - settle_since_ < kSettleMs) {
    return {};
  }
  settle_first_ = -1;
  return dir_.Drain(node_);
}

int64_t HostUser::SettledAt() const {
  if (settle_first_ < 0) return -1;
  // With a first look at 1000 and the last change seen at 1025 this is 1045; with the change at
  // 1290 the limit wins and it is 1300.
  return std::min(settle_since_ + kSettleMs, settle_first_ + kMostSettleMs);
}

}  // namespace kav
