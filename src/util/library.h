// Shared libraries loaded when first needed instead of at every start: the
// HTTP client's libcurl and the zip codecs' libarchive bring some forty
// libraries between them, whose loading added about 18 ms to every run, a
// third of a whole scan of the world database.
#pragma once

#include <dlfcn.h>

#include <utility>

#include "util/error.h"

namespace tollmark {

// Opens the library `soname` for the rest of the process; fails with the
// loader's message.
inline Result<void*> load_library(const char* soname) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error(dlerror());
  return library;
}

// Points `function` at the symbol `name` of `library`; false when it lacks it.
template <class Function>
bool load_symbol(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  return function != nullptr;
}

// Loads `soname` and fills a record of function pointers, one per
// (member, symbol name) pair; fails when the library or a symbol is missing.
template <class Api, class... Functions>
Result<Api> load_api(const char* soname, std::pair<Functions Api::*, const char*>... functions) {
  Result<void*> library = load_library(soname);
  if (!library) return library.error();
  Api api;
  if (!(load_symbol(*library, functions.second, api.*(functions.first)) && ...)) {
    return Error(dlerror());
  }
  return api;
}

}  // namespace tollmark
