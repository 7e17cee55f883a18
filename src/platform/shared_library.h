// Loading a shared library while the program runs, for a part that only some operators use (the
// PostgreSQL bank's libpq), so that a dealer without it neither needs the library installed nor
// carries it in memory. POSIX systems only.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
 public:
  // Loads the library of that file name (looked up as the system's loader looks up libraries).
  // nullptr, with the loader's reason in *error, when it cannot be loaded.
  static std::unique_ptr<SharedLibrary> Open(const std::string& name, std::string* error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the function or object `symbol`; nullptr when the library has none.
  void* Find(const std::string& symbol) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
