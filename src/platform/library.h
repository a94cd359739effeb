// Shared libraries loaded when first needed instead of at every start: the
// HTTP client's libcurl and the zip codecs' libarchive bring some forty
// libraries between them, whose loading added about 18 ms to every run, a
// third of a whole scan of the world database.
#pragma once

#include <string>
#include <utility>

#include "util/error.h"

namespace tollmark {

// The library `soname` for the rest of the process (on Windows the libraries
// are linked into the program, which stands for every soname).
Result<void*> load_library(const char* soname);
// The function `name` of a library, null when it lacks it.
void* load_symbol(void* library, const char* name);
// Why the last load failed, in the loader's words.
std::string load_error();

// Points `function` at the symbol `name` of `library`; false when it lacks it.
template <class Function>
bool load_symbol(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(load_symbol(library, name));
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
    return Error(load_error());
  }
  return api;
}

}  // namespace tollmark
