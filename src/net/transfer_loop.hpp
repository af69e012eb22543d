#pragma once
// The transfer loop: every transfer of the process runs through one libcurl multi handle, so a
// stalled server holds a socket and a timer, never a thread. POSIX (transfer_loop.cpp): the multi
// handle lives on the runtime's workers behind a strand; Windows (transfer_loop_win.cpp): on a
// thread of its own.
//
//   CURL* easy = ...;  // set up for one transfer, in use nowhere else until it ends
//   const CURLcode rc = co_await net::transfer(easy);   // or net::transfer_blocking(easy)
#include <curl/curl.h>

#include <functional>

#include <asio/awaitable.hpp>

namespace qv::net {

// Runs the prepared easy handle on the transfer loop; the awaiting coroutine resumes on its own
// executor with the outcome.
asio::awaitable<CURLcode> transfer(CURL* easy);

// The same for a caller that may block (the blocking pool): waits for the outcome. The handle's
// callbacks run on the loop meanwhile. Never call it on the loop's own threads.
CURLcode transfer_blocking(CURL* easy);

// The parts below are the loops' own (transfer.cpp, transfer_loop.cpp, transfer_loop_win.cpp).
namespace loop {

using Done = std::function<void(CURLcode)>;

// Adds the easy handle to the loop of this platform; done is called on the loop when it ends.
void start(CURL* easy, Done done);

// On the loop (its thread, or its strand): a new transfer owns its callback until it ends.
void add(CURLM* multi, CURL* easy, Done done);

// On the loop: hands every finished transfer its outcome.
void finish(CURLM* multi);

}  // namespace loop
}  // namespace qv::net
