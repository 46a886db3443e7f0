// One HTTP exchange over WinHTTP with the settings every request of the program shares:
// proxies only from the standard variables, no redirects, header values checked before
// anything is sent, and time limits kept twice: each step gets only the time that is left,
// and the exchange itself waits for each step no longer than that (Wine does not keep
// WinHTTP's own time-outs). WinHTTP runs in its asynchronous mode: a handle may be closed
// while a step of it is under way only there, which is how a step past its time or a
// cancelled exchange ends; the closing is always done by the thread that runs the
// exchange.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"

namespace velundra::http::winhttp {

using SteadyClock = std::chrono::steady_clock;

struct Budget {
  SteadyClock::time_point headDeadline;           // connecting, sending, receiving the head
  std::chrono::milliseconds body{0};              // reading the body, from the moment the head is in
  std::optional<SteadyClock::time_point> overall; // a deadline for the whole exchange as well
  size_t maxBodyBytes = SIZE_MAX;                 // a longer body fails as unreadable
  bool bodyOnlyFor2xx = false;                    // the body of another status is not read
};

struct Outcome {
  bool headDone = false;
  long status = 0;
  std::string body;
  bool bodyFailed = false;
  bool bodyTooLarge = false;                // past the budget's maxBodyBytes (bodyFailed too)
  std::optional<TransportFailure> failure;  // before the head was in
};

class Exchange {
 public:
  Exchange();
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Outcome run(const Request& request, const Budget& budget);
  // Ends a running exchange from another thread: its step fails at once.
  void cancel();

  // What WinHTTP's callback reaches: the completion of the step under way. It lives until
  // WinHTTP has closed the request handle, however long after the exchange that is.
  struct Pending;

 private:
  enum class Wait { Done, Failed, TimedOut, Cancelled };
  // Starts one step (`start` answers false, with the error in GetLastError, when it cannot
  // start) and waits until WinHTTP completes it, the deadline passes or the exchange is
  // cancelled; the error of a failed step in `error`, the bytes a read got in `bytes`.
  template <class Start>
  Wait step(Start start, SteadyClock::time_point deadline, DWORD& error, DWORD& bytes);
  void close_all();

  std::shared_ptr<Pending> pending_;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
};

// WinHTTP's failure of a step in the kinds the program tells apart, with its text.
TransportFailure failure_of(DWORD code);

}  // namespace velundra::http::winhttp
