#include "bank/account_store.h"

#include <climits>

#include "bank/postgres_store.h"
#include "bank/sqlite_store.h"

namespace bank {

bool ParseBalance(std::string_view text, int32_t* balance) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty() || whole.size() > 10) return false;
  if (point != std::string_view::npos &&
      text.substr(point + 1).find_first_not_of('0') != std::string_view::npos)
    return false;
  int64_t value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *balance = static_cast<int32_t>(value);
  return true;
}

Outcome BadAccount(std::string_view handle, std::string_view value) {
  std::string shown(value.substr(0, 40));
  if (value.size() > 40) shown += "...";
  return {Status::kBadAccount, "the account " + std::string(handle) + " holds the balance " +
                                   shown + ", which the table cannot hold; it is left as it is"};
}

std::string WithoutPasswords(std::string_view location) {
  std::string shown(location);
  // A URL's "scheme://user:password@".
  if (const size_t scheme = shown.find("://"); scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = shown.find_first_of("/?", start);
    const size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // Every "password=VALUE", as a URL's parameter or a key=value setting.
  const std::string key = "password=";
  for (size_t at = 0; at + key.size() <= shown.size(); ++at) {
    if (AccountKey(std::string_view(shown).substr(at, key.size())) != key) continue;
    const size_t value = at + key.size();
    size_t end = value;
    if (end < shown.size() && shown[end] == '\'') {
      end = shown.find('\'', end + 1);
      end = end == std::string::npos ? shown.size() : end + 1;
    } else {
      while (end < shown.size() && shown[end] != '&' && shown[end] != ' ') ++end;
    }
    shown.replace(value, end - value, "***");
    at = value + 2;
  }
  return shown;
}

std::unique_ptr<AccountStore> OpenAccountStore(const StoreOptions& options, Outcome* outcome) {
  const std::string_view location = options.location;
  if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
    return OpenPostgresStore(options, outcome);
  }
  return OpenSqliteStore(options, outcome);
}

}  // namespace bank
