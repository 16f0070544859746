#pragma once

// One WebSocket connection to the gateway, as the realtime loop uses it: it
// only reads. A reader of its own, started with the connection, does every
// read and hands over what arrives, in order, so that the loop can race the
// next frame against acknowledgements and deadlines without ever cancelling
// a read half-way through a frame.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "gateway/transport.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::integrations::realtime {

// Largest message, and largest frame, read from the gateway.
inline constexpr std::size_t max_message_bytes = 33'554'432;
// The buffer in which Beast assembles the frames it writes (only pongs).
inline constexpr std::size_t write_buffer_bytes = 131'072;
// How far the reader may read ahead of the loop: this many frames, or this
// many bytes of text (a single larger frame is still taken).
inline constexpr std::size_t max_queued_frames = 256;
inline constexpr std::size_t max_queued_bytes = 1'048'576;

struct Frame {
  enum class Kind {
    opened,        // the handshake completed
    unauthorized,  // the handshake was answered with 401
    refused,       // no connection: resolution, TCP, TLS or handshake failed
    text,
    binary,
    ping,
    pong,
    close,
    lost,  // the connection ended or failed after it was opened
  };
  Kind kind = Kind::lost;
  std::string text;  // text frames only
};

class GatewaySocket {
 public:
  // Starts connecting at once: name resolution, TCP to each address in turn,
  // TLS through the connector, then the WebSocket handshake for `target`
  // with `host_header` and the one added header "authorization". The first
  // frame tells how that ended (opened, unauthorized or refused). Must be
  // made and used on one strand. The addresses of the host share the time
  // left until `connect_until`; the caller bounds the whole opening itself.
  GatewaySocket(runtime::Executor strand, const gateway::Socket& endpoint,
                std::chrono::steady_clock::time_point connect_until, std::string host_header, std::string target,
                std::string authorization);
  // Drops the connection: the TCP connection is closed, no close frame.
  ~GatewaySocket();
  GatewaySocket(const GatewaySocket&) = delete;
  GatewaySocket& operator=(const GatewaySocket&) = delete;

  // The next frame. Cancel-safe: a frame never gets lost to a cancelled
  // wait, it waits for the next call.
  runtime::Task<Frame> next();
  // The next frame when one has already arrived; never waits.
  std::optional<Frame> try_next();
  // From now on, no frame of any kind for `limit` ends the connection: the
  // frames queued before are still handed out, then a lost one.
  void end_after_silence(std::chrono::steady_clock::duration limit);

  struct Connection;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace tamzo::integrations::realtime
