// One HTTP exchange over WinHTTP with the settings every request of the program shares:
// proxies only from the standard variables, no redirects, header values checked before
// anything is sent, and time limits kept twice: each step gets only the time that is left,
// and a watchdog closes the request when a limit passes (closing the request handle ends
// a step that waits on it; Wine does not keep WinHTTP's own time-outs).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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
  std::optional<TransportFailure> failure;  // before the head was in
};

class Exchange {
 public:
  Exchange() = default;
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Outcome run(const Request& request, const Budget& budget);
  // Ends a running exchange from another thread: its step fails at once.
  void cancel();

 private:
  void close_all();
  // Watches the deadline of the current step until the exchange ends.
  void watch(SteadyClock::time_point deadline);
  void stop_watching();

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<SteadyClock::time_point> deadline_;
  bool ended_ = false;
  std::atomic<bool> timedOut_{false};
  std::thread watchdog_;
  bool cancelled_ = false;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
};

// WinHTTP's failure of a step in the kinds the program tells apart, with its text.
TransportFailure failure_of(DWORD code);

}  // namespace velundra::http::winhttp
