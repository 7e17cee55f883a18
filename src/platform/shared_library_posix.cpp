/*
 * Wraps the dlopen family: Open hands the loader's handle to an object that Find looks symbols up
 * in and whose destructor closes it.
 */
#include <dlfcn.h>

#include "platform/shared_library.h"

namespace platform {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& name, std::string* error) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears it, so the message is fetched once.
    const char* why = ::dlerror();
    *error = why != nullptr ? why : "cannot load " + name;
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() {
  ::dlclose(handle_);
}

void* SharedLibrary::Find(const std::string& symbol) const {
  return ::dlsym(handle_, symbol.c_str());
}

}  // namespace platform
