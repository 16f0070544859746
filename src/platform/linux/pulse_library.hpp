#pragma once

// The PulseAudio client library, loaded when audio is first captured rather
// than at program start: libpulse pulls in a dozen codec libraries (sndfile,
// FLAC, vorbis, opus, mpg123, ...) that a session without a voice message
// never needs. The table holds the functions the capture calls, resolved
// from the loaded library; the library stays loaded for the life of the
// process once it is in.

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <memory>
#include <string>

namespace tamzo::platform {

struct PulseLibrary {
  decltype(&pa_threaded_mainloop_new) threaded_mainloop_new;
  decltype(&pa_threaded_mainloop_start) threaded_mainloop_start;
  decltype(&pa_threaded_mainloop_stop) threaded_mainloop_stop;
  decltype(&pa_threaded_mainloop_free) threaded_mainloop_free;
  decltype(&pa_threaded_mainloop_lock) threaded_mainloop_lock;
  decltype(&pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
  decltype(&pa_threaded_mainloop_wait) threaded_mainloop_wait;
  decltype(&pa_threaded_mainloop_signal) threaded_mainloop_signal;
  decltype(&pa_threaded_mainloop_get_api) threaded_mainloop_get_api;

  decltype(&pa_context_new) context_new;
  decltype(&pa_context_set_state_callback) context_set_state_callback;
  decltype(&pa_context_connect) context_connect;
  decltype(&pa_context_get_state) context_get_state;
  decltype(&pa_context_disconnect) context_disconnect;
  decltype(&pa_context_unref) context_unref;
  decltype(&pa_context_rttime_new) context_rttime_new;
  decltype(&pa_context_get_server_info) context_get_server_info;
  decltype(&pa_context_get_source_info_by_name) context_get_source_info_by_name;
  decltype(&pa_rtclock_now) rtclock_now;

  decltype(&pa_operation_get_state) operation_get_state;
  decltype(&pa_operation_cancel) operation_cancel;
  decltype(&pa_operation_unref) operation_unref;

  decltype(&pa_stream_new) stream_new;
  decltype(&pa_stream_set_state_callback) stream_set_state_callback;
  decltype(&pa_stream_set_read_callback) stream_set_read_callback;
  decltype(&pa_stream_connect_record) stream_connect_record;
  decltype(&pa_stream_disconnect) stream_disconnect;
  decltype(&pa_stream_unref) stream_unref;
  decltype(&pa_stream_get_state) stream_get_state;
  decltype(&pa_stream_cork) stream_cork;
  decltype(&pa_stream_readable_size) stream_readable_size;
  decltype(&pa_stream_peek) stream_peek;
  decltype(&pa_stream_drop) stream_drop;

  decltype(&pa_usec_to_bytes) usec_to_bytes;
  decltype(&pa_sample_spec_valid) sample_spec_valid;
  decltype(&pa_channel_map_valid) channel_map_valid;
  decltype(&pa_channel_map_init_extend) channel_map_init_extend;
};

// Loads `name` and resolves every function of the table; null when the
// library cannot be loaded or lacks one of them. Safe from any thread.
std::shared_ptr<const PulseLibrary> load_pulse_library(const std::string& name);

}  // namespace tamzo::platform
