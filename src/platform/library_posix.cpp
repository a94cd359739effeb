/*
 * Hands library loading to the system's dynamic loader.
 */
#include <dlfcn.h>

#include "platform/library.h"

namespace tollmark {

Result<void*> load_library(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error(::dlerror());
  return library;
}

void* load_symbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

std::string load_error() {
  const char* text = ::dlerror();
  // dlerror forgets its message once read, so a second call in a row gives an empty string.
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace tollmark
