/*
 * Loads libpulse at run time with dlopen and fills a PulseLibrary table with the address of each
 * libpulse function the capture calls, looked up by its exported name. load_pulse_library opens
 * the library, then resolve_all fills the fields one by one through resolve. The table is returned
 * only when every lookup succeeded, so a caller holding a table can call any of its fields without
 * checking it for null.
 */
#include "platform/linux/pulse_library.hpp"

#include <dlfcn.h>

namespace tamzo::platform {
namespace {

// Looks `symbol` up in the opened library and stores it in `slot`, cast to that slot's
// function-pointer type; when the lookup fails the slot is left untouched.
template <class Function>
bool resolve(void* handle, const char* symbol, Function& slot) {
  void* found = dlsym(handle, symbol);
  if (!found) return false;
  slot = reinterpret_cast<Function>(found);
  return true;
}

// The && chain stops at the first name that cannot be found, leaving the later fields unset; that
// does no harm only because a false result makes the caller discard the whole table.
bool resolve_all(void* h, PulseLibrary& l) {
  return resolve(h, "pa_threaded_mainloop_new", l.threaded_mainloop_new) &&
         resolve(h, "pa_threaded_mainloop_start", l.threaded_mainloop_start) &&
         resolve(h, "pa_threaded_mainloop_stop", l.threaded_mainloop_stop) &&
         resolve(h, "pa_threaded_mainloop_free", l.threaded_mainloop_free) &&
         resolve(h, "pa_threaded_mainloop_lock", l.threaded_mainloop_lock) &&
         resolve(h, "pa_threaded_mainloop_unlock", l.threaded_mainloop_unlock) &&
         resolve(h, "pa_threaded_mainloop_wait", l.threaded_mainloop_wait) &&
         resolve(h, "pa_threaded_mainloop_signal", l.threaded_mainloop_signal) &&
         resolve(h, "pa_threaded_mainloop_get_api", l.threaded_mainloop_get_api) &&
         resolve(h, "pa_context_new", l.context_new) &&
         resolve(h, "pa_context_set_state_callback", l.context_set_state_callback) &&
         resolve(h, "pa_context_connect", l.context_connect) &&
         resolve(h, "pa_context_get_state", l.context_get_state) &&
         resolve(h, "pa_context_disconnect", l.context_disconnect) && resolve(h, "pa_context_unref", l.context_unref) &&
         resolve(h, "pa_context_rttime_new", l.context_rttime_new) &&
         resolve(h, "pa_context_get_server_info", l.context_get_server_info) &&
         resolve(h, "pa_context_get_source_info_by_name", l.context_get_source_info_by_name) &&
         resolve(h, "pa_rtclock_now", l.rtclock_now) && resolve(h, "pa_operation_get_state", l.operation_get_state) &&
         resolve(h, "pa_operation_cancel", l.operation_cancel) && resolve(h, "pa_operation_unref", l.operation_unref) &&
         resolve(h, "pa_stream_new", l.stream_new) &&
         resolve(h, "pa_stream_set_state_callback", l.stream_set_state_callback) &&
         resolve(h, "pa_stream_set_read_callback", l.stream_set_read_callback) &&
         resolve(h, "pa_stream_connect_record", l.stream_connect_record) &&
         resolve(h, "pa_stream_disconnect", l.stream_disconnect) && resolve(h, "pa_stream_unref", l.stream_unref) &&
         resolve(h, "pa_stream_get_state", l.stream_get_state) && resolve(h, "pa_stream_cork", l.stream_cork) &&
         resolve(h, "pa_stream_readable_size", l.stream_readable_size) && resolve(h, "pa_stream_peek", l.stream_peek) &&
         resolve(h, "pa_stream_drop", l.stream_drop) && resolve(h, "pa_usec_to_bytes", l.usec_to_bytes) &&
         resolve(h, "pa_sample_spec_valid", l.sample_spec_valid) &&
         resolve(h, "pa_channel_map_valid", l.channel_map_valid) &&
         resolve(h, "pa_channel_map_init_extend", l.channel_map_init_extend);
}

}  // namespace

std::shared_ptr<const PulseLibrary> load_pulse_library(const std::string& name) {
  // A library that loads is never unloaded: its threads may outlive any one
  // user of the table.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW makes a library whose own dependencies cannot be bound fail here rather than at a
  // later call; RTLD_LOCAL keeps its symbols out of the global namespace seen by later loads.
  if (!handle) return nullptr;
  auto library = std::make_shared<PulseLibrary>();
  // A library that opened but lacks even one function is closed again, since no table will refer
  // to it.
  if (!resolve_all(handle, *library)) {
    dlclose(handle);
    return nullptr;
  }
  return library;
}

}  // namespace tamzo::platform
