/*
 * Limits console lines about a node to one per interval: NoticeAbout asks Due, which notes the
 * time whenever it says yes.
 */
#include "hostlink/link.h"

namespace hostlink {

bool NodeNotices::Due(int node, Clock::time_point now) {
  const size_t at = node >= 0 && node <= 255 ? static_cast<size_t>(node) : 0;
  // A refusal leaves last_ alone, so repeated faults cannot prolong the silence.
  if (said_[at] && now - last_[at] < kNodeNoticeInterval) return false;
  said_[at] = true;
  last_[at] = now;
  return true;
}

void HostLink::NoticeAbout(int node, std::string_view line) const {
  if (console == nullptr) return;
  if (notices == nullptr || notices->Due(node, NodeNotices::Clock::now())) console->WriteLine(line);
}

}  // namespace hostlink
