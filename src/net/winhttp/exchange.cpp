#include "net/winhttp/exchange.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace velundra::http::winhttp {
namespace {

std::wstring wide(std::string_view s) {
  const std::u16string u = utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view s) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// Milliseconds left until a deadline, at least 1 (0 would mean no limit to WinHTTP).
int left_ms(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

void limit_steps(HINTERNET h, SteadyClock::time_point deadline) {
  const int ms = left_ms(deadline);
  WinHttpSetTimeouts(h, ms, ms, ms, ms);
}

// NO_PROXY ("a.example, .b.example") as WinHTTP's bypass list ("a.example;*.b.example").
std::string bypass_list(const std::string& noProxy) {
  std::string out;
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    std::string host = trim(noProxy.substr(start, end - start));
    if (!host.empty()) {
      if (host[0] == '.') host = "*" + host;
      if (!out.empty()) out += ';';
      out += host;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

TransportFailure failure_of(DWORD code) {
  TransportFailure f;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      f.kind = FailureKind::TimedOut;
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      f.kind = FailureKind::Connect;
      break;
    default:
      f.kind = FailureKind::Other;
  }
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n > 0 && text) f.description = trim(narrow(std::wstring_view(text, n)));
  if (text) LocalFree(text);
  if (f.description.empty()) f.description = "WinHTTP error " + std::to_string(code);
  return f;
}

Exchange::~Exchange() {
  stop_watching();
  close_all();
}

void Exchange::watch(SteadyClock::time_point deadline) {
  std::lock_guard lock(mu_);
  deadline_ = deadline;
  cv_.notify_all();
  if (watchdog_.joinable()) return;
  watchdog_ = std::thread([this] {
    std::unique_lock held(mu_);
    while (!ended_) {
      if (!deadline_) {
        cv_.wait(held);
        continue;
      }
      if (SteadyClock::now() < *deadline_) {
        cv_.wait_until(held, *deadline_);
        continue;
      }
      timedOut_ = true;
      if (request_) WinHttpCloseHandle(request_);
      request_ = nullptr;
      return;
    }
  });
}

void Exchange::stop_watching() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  if (watchdog_.joinable()) watchdog_.join();
}

void Exchange::close_all() {
  std::lock_guard lock(mu_);
  for (HINTERNET* h : {&request_, &connection_, &session_}) {
    if (*h) WinHttpCloseHandle(*h);
    *h = nullptr;
  }
}

void Exchange::cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  // Closing the request handle ends a step that is waiting on it.
  if (request_) WinHttpCloseHandle(request_);
  request_ = nullptr;
}

Outcome Exchange::run(const Request& request, const Budget& budget) {
  Outcome out;
  const auto refuse = [&](TransportFailure f) {
    out.failure = std::move(f);
    return out;
  };
  if (!header_value_allowed(request.userAgent)) {
    return refuse({FailureKind::Other, "invalid value for the HTTP header User-Agent"});
  }
  for (const Header& header : request.headers) {
    if (!header_value_allowed(header.value) || !header_value_allowed(header.name)) {
      return refuse({FailureKind::Other, "invalid value for the HTTP header " + header.name});
    }
  }
  const std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    return refuse({FailureKind::Other, "unsupported or malformed address: " + request.url});
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  const std::string proxy = proxy_for(request.url);
  const std::string noProxy = trim(no_proxy());
  const bool direct = proxy.empty() || noProxy == "*";
  const std::wstring wproxy = wide(proxy), wbypass = wide(bypass_list(noProxy));
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return refuse({FailureKind::Other, "the exchange was cancelled"});
    session_ = WinHttpOpen(wide(request.userAgent).c_str(),
                           direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                           direct ? WINHTTP_NO_PROXY_NAME : wproxy.c_str(),
                           direct || wbypass.empty() ? WINHTTP_NO_PROXY_BYPASS : wbypass.c_str(), 0);
    if (!session_) return refuse(failure_of(GetLastError()));
    limit_steps(session_, budget.headDeadline);
    connection_ = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
    if (!connection_) return refuse(failure_of(GetLastError()));
    request_ = WinHttpOpenRequest(connection_, wide(request.method).c_str(), target.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!request_) return refuse(failure_of(GetLastError()));
  }
  HINTERNET req = request_;
  watch(budget.headDeadline);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  limit_steps(req, budget.headDeadline);

  std::wstring headers;
  for (const Header& header : request.headers) headers += wide(header.name + ": " + header.value) + L"\r\n";
  const std::string body = request.body.value_or(std::string());
  if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(req, nullptr)) {
    const DWORD e = GetLastError();
    if (timedOut_ || SteadyClock::now() >= budget.headDeadline || e == ERROR_WINHTTP_TIMEOUT) {
      return refuse({FailureKind::TimedOut, "operation timed out"});
    }
    return refuse(failure_of(e));
  }
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                      &size, WINHTTP_NO_HEADER_INDEX);
  out.headDone = true;
  out.status = static_cast<long>(status);
  if (!request.readBody || (budget.bodyOnlyFor2xx && (status < 200 || status > 299))) {
    stop_watching();
    return out;
  }

  SteadyClock::time_point bodyDeadline = SteadyClock::now() + budget.body;
  if (budget.overall) bodyDeadline = std::min(bodyDeadline, *budget.overall);
  watch(bodyDeadline);
  std::vector<char> buf(65536);
  for (;;) {
    if (SteadyClock::now() >= bodyDeadline) {
      out.bodyFailed = true;
      break;
    }
    limit_steps(req, bodyDeadline);
    DWORD got = 0;
    if (!WinHttpReadData(req, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
      out.bodyFailed = true;
      break;
    }
    if (got == 0) break;
    if (out.body.size() + got > budget.maxBodyBytes) {
      out.bodyFailed = true;
      break;
    }
    out.body.append(buf.data(), got);
  }
  stop_watching();
  if (out.bodyFailed) out.body.clear();
  return out;
}

}  // namespace velundra::http::winhttp
