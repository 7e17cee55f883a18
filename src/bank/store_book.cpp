/*
 * Forwards the table's calls to the store under this dealer's owner name and turns each Outcome
 * into an Answer through From. The message of the last failure stays in fault_, since a later
 * success does not clear it.
 */
#include "bank/store_book.h"

namespace bank {

using Answer = table::AccountBook::Answer;

Answer StoreBook::From(const Outcome& outcome) {
  if (outcome.ok()) return Answer::kDone;
  fault_ = outcome.message;
  return Answer::kDown;
}

Answer StoreBook::Take(const table::Text& handle, int32_t starting, int32_t* balance) {
  Claimed claimed;
  const Outcome outcome = store_.Claim(owner_, handle.view(), starting, &claimed);
  // Tested before From, which would turn a fault of one account into a book that is down.
  if (outcome.status == Status::kBadAccount) {
    fault_ = outcome.message;
    return Answer::kUnusable;
  }
  const Answer answer = From(outcome);
  if (answer != Answer::kDone) return answer;
  // The store worked but gave no seat, so *balance is left untouched.
  if (!claimed.seated) return Answer::kHeld;
  *balance = claimed.balance;
  return Answer::kDone;
}

Answer StoreBook::Write(std::span<const Entry> entries, std::vector<table::Text>* lost) {
  std::vector<BalanceWrite> writes;
  writes.reserve(entries.size());
  for (const Entry& entry : entries) writes.push_back({entry.handle.str(), entry.balance});
  std::vector<std::string> not_seated;
  const Answer answer = From(store_.Write(owner_, writes, &not_seated));
  // Appended whatever the answer is, after anything the caller's vector already holds.
  for (const std::string& handle : not_seated) lost->push_back(table::Text(handle));
  return answer;
}

Answer StoreBook::Free(const table::Text& handle) {
  return From(store_.Release(owner_, handle.view()));
}

Answer StoreBook::Renew() {
  return From(store_.Renew(owner_));
}

Answer StoreBook::FreeAll() {
  return From(store_.ReleaseAll(owner_));
}

Answer StoreBook::Richest(size_t count, std::vector<Entry>* entries) {
  std::vector<AccountLine> lines;
  const Answer answer = From(store_.Richest(count, &lines));
  for (const AccountLine& line : lines)
    entries->push_back({table::Text(line.handle), line.balance});
  return answer;
}

}  // namespace bank
