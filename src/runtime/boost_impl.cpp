// Asio, its TLS layer and Beast are compiled once, here, instead of in every
// file that includes them.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
// Beast's generator of WebSocket keys and masks is ours (beast_random.cpp):
// its source counts as included already, so that Beast's own definitions stay
// out.
#define BOOST_BEAST_WEBSOCKET_DETAIL_PRNG_IPP
#include <boost/beast/src.hpp>
