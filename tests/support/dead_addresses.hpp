#pragma once

// Addresses that a connection attempt meets on loopback as it would meet a
// dead host: one that never answers, and one that refuses at once.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tamzo::testing {

// A listener whose accept queue is full: the kernel drops every further
// connection attempt, which then neither completes nor fails, like an
// address that never answers.
class SilentAddress {
 public:
  SilentAddress() : acceptor_(io_), filler_(io_) {
    const boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(any.protocol());
    acceptor_.bind(any);
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket filler_;
};

// A loopback port that nobody listens on any more: connecting is refused.
inline boost::asio::ip::tcp::endpoint refusing_address() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return closed.local_endpoint();
}

}  // namespace tamzo::testing
