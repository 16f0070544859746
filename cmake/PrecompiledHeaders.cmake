# Precompiled headers for the libraries that every Asio-heavy file parses
# again: Asio's coroutine machinery, its sockets and TLS, nlohmann/json and,
# for the tests, GoogleTest. Parsing them took a third or more of each such
# file's compile time. TAMZO_PCH=OFF builds without them (to check that every
# file includes what it uses).
option(TAMZO_PCH "Precompile the Asio, JSON and GoogleTest headers" ON)

set(tamzo_pch_core_headers
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string>
  <string_view> <variant> <vector>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp>
  <boost/asio/ssl/context.hpp>
  <boost/asio/ssl/stream.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>
  <nlohmann/json.hpp>)

# tamzo_use_pch(TARGET [TEST]): TARGET compiles with its own precompiled core
# headers; TEST instead reuses the one precompiled header of the tests (with
# GoogleTest), built once by tamzo_test_pch.
function(tamzo_use_pch target)
  if(NOT TAMZO_PCH)
    return()
  endif()
  if(ARGV1 STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM tamzo_test_pch)
  else()
    target_precompile_headers(${target} PRIVATE ${tamzo_pch_core_headers})
  endif()
endfunction()
