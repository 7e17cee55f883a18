#include "bank/account_store.h"

#include "bank/postgres_store.h"
#include "bank/sqlite_store.h"

namespace bank {

std::string AccountKey(std::string_view handle) {
  std::string key(handle);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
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
