/*
 * Looks up libpq's functions by name at run time and fills one table for the whole process; a
 * failed load is kept too, so later calls report the same reason without trying again.
 */
#include "bank/libpq.h"

#include <memory>

#include "platform/shared_library.h"

namespace bank {
namespace {

constexpr const char* kLibrary = "libpq.so.5";

struct Loaded {
  std::unique_ptr<platform::SharedLibrary> library;
  Libpq functions;
  std::string failure;
};

Loaded* Load() {
  // Never deleted, so the function pointers stay valid even while static objects are destroyed at
  // exit.
  auto* loaded = new Loaded;
  loaded->library = platform::SharedLibrary::Open(kLibrary, &loaded->failure);
  if (loaded->library == nullptr) return loaded;
// Keeps only the first missing name: with PQclear and PQflush both absent, the failure reads
// "libpq.so.5 has no PQclear".
#define VELDRA_LIBPQ_FIND(name)                                                         \
  loaded->functions.name =                                                              \
      reinterpret_cast<decltype(loaded->functions.name)>(loaded->library->Find(#name)); \
  if (loaded->functions.name == nullptr && loaded->failure.empty())                     \
    loaded->failure = std::string(kLibrary) + " has no " #name;
  VELDRA_LIBPQ_FUNCTIONS(VELDRA_LIBPQ_FIND)
#undef VELDRA_LIBPQ_FIND
  return loaded;
}

}  // namespace

const Libpq* LoadLibpq(std::string* error) {
  // Loaded once, by the first caller of any thread, and kept to the end of the process.
  static const Loaded* const loaded = Load();
  if (!loaded->failure.empty()) {
    *error = "cannot load PostgreSQL's client library (Debian's libpq5): " + loaded->failure;
    return nullptr;
  }
  return &loaded->functions;
}

}  // namespace bank
