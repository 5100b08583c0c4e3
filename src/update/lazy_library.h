#pragma once
// Binds a table of function pointers to a library loaded at first use.

#include <expected>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/shared_library.h"

namespace update::detail {

struct Binding {
  void** slot;
  const char* name;
};

template <class F>
Binding bind(F& slot, const char* name) {
  return Binding{reinterpret_cast<void**>(&slot), name};
}

// Loads the library and fills every slot; error: what is missing.
inline std::expected<void, std::string> load_bound(const char* soname, std::initializer_list<Binding> bindings) {
  auto library = platform::load_shared_library(soname);
  if (!library) return std::unexpected(library.error());
  for (const Binding& b : bindings) {
    *b.slot = platform::shared_library_symbol(*library, b.name);
    if (!*b.slot) return std::unexpected(std::string(soname) + " has no " + b.name);
  }
  return {};
}

}  // namespace update::detail
