#pragma once
// The data that a C callback of GLib or the engine carries into the shell: a heap
// copy that goes with its handler, source or registration. Most carry a ShellRef,
// the shell for as long as it lives (a callback after its end finds nothing) and
// the window the callback belongs to.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace toolkit {

struct AppState;

namespace gtk {

struct ShellRef {
  std::weak_ptr<AppState> state;
  std::string label;  // the window's; empty for a callback of the whole application
};

// Frees a heap copy of Data: as a source's or a registration's destroy notify, and
// as a signal handler's.
template <class Data>
void destroy(gpointer data) {
  delete static_cast<Data*>(data);
}
template <class Data>
void destroy_with_closure(gpointer data, GClosure*) {
  delete static_cast<Data*>(data);
}

// Connects `handler` to `signal` of `instance`; the handler's data is a heap copy of
// `data`, freed with the handler.
template <class Data>
gulong connect(gpointer instance, const char* signal, GCallback handler, Data data,
               GConnectFlags flags = GConnectFlags{}) {
  return g_signal_connect_data(instance, signal, handler, new Data(std::move(data)), destroy_with_closure<Data>,
                               flags);
}

}  // namespace gtk
}  // namespace toolkit
