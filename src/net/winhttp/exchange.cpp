#include "net/winhttp/exchange.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
// Why WinHTTP cannot use the proxy named in the environment; none when it can.
std::optional<std::string> unusable_proxy(const std::string& proxy) {
  const std::string text = ascii_lower(trim(proxy));
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos && text.compare(0, scheme, "http") != 0) {
    return "the proxy " + text.substr(0, scheme) + ":// set in the environment cannot be used (only HTTP proxies "
           "can); the request was not sent";
  }
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = text.find('/', hostStart);
  if (text.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart).find('@') !=
      std::string::npos) {
    return "the proxy set in the environment carries a user name and password, which cannot be used; the request "
           "was not sent";
  }
  return std::nullopt;
}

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
      f.kind = FailureKind::Connect;
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      f.kind = FailureKind::Resolve;
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      f.kind = FailureKind::Closed;
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      f.kind = FailureKind::Certificate;
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      f.kind = FailureKind::Tls;
      break;
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      f.kind = FailureKind::Proxy;
      break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      f.kind = FailureKind::Address;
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

Result<ProxyChoice, std::string> proxy_choice(const std::string& url) {
  const std::string proxy = proxy_for(url);
  const std::string noProxy = trim(no_proxy());
  ProxyChoice choice;
  if (noProxy == "*") {
    choice.accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
    return choice;
  }
  if (proxy.empty()) {
    // Windows 8.1 and later: the proxy of the system's and the user's settings, as set in
    // Windows' own settings (and by VPN and proxy tools), with its own bypass list.
    choice.accessType = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    return choice;
  }
  // WinHTTP speaks to HTTP proxies only and takes no credentials in the proxy's address:
  // such a proxy is refused in words, and the request never goes out another way instead.
  if (auto refused = unusable_proxy(proxy)) return fail(std::move(*refused));
  choice.accessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  choice.proxy = wide(proxy);
  choice.bypass = wide(bypass_list(noProxy));
  return choice;
}

namespace {

std::mutex& observer_mutex() {
  static std::mutex mu;
  return mu;
}

StatusObserver& observer() {
  static StatusObserver o;
  return o;
}

// WinHTTP's callback, on a thread of its own. The request's context is a heap copy of the
// exchange's shared Pending, released when the handle has closed: no callback after that.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<std::shared_ptr<Exchange::Pending>*>(context);
  if (!holder) return;
  {
    std::lock_guard lock(observer_mutex());
    if (observer()) observer()(**holder, status, info, length);
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  Exchange::Pending& p = **holder;
  std::lock_guard lock(p.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p.bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (p.error == 0) p.error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  p.done = true;
  p.cv.notify_all();
}

}  // namespace

void set_status_observer(StatusObserver o) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(o);
}

Exchange::Exchange() : pending_(std::make_shared<Pending>()) {}

Exchange::~Exchange() { close_all(); }

void Exchange::close_all() {
  for (HINTERNET* h : {&request_, &connection_, &session_}) {
    if (*h) WinHttpCloseHandle(*h);
    *h = nullptr;
  }
}

void Exchange::cancel() {
  std::lock_guard lock(pending_->mu);
  pending_->cancelled = true;
  pending_->cv.notify_all();
}

template <class Start>
Exchange::Wait Exchange::step(Start start, SteadyClock::time_point deadline, DWORD& error, DWORD& bytes) {
  {
    std::lock_guard lock(pending_->mu);
    if (pending_->cancelled) return Wait::Cancelled;
    pending_->done = false;
    pending_->error = 0;
    pending_->bytes = 0;
  }
  // The callback may run before the call returns, on this thread or another.
  if (!start()) {
    error = GetLastError();
    return Wait::Failed;
  }
  Wait result = Wait::Done;
  {
    std::unique_lock lock(pending_->mu);
    while (!pending_->done && !pending_->cancelled) {
      if (pending_->cv.wait_until(lock, deadline) == std::cv_status::timeout && !pending_->done) break;
    }
    if (pending_->done) {
      error = pending_->error;
      bytes = pending_->bytes;
      result = error == 0 ? Wait::Done : Wait::Failed;
    } else {
      result = pending_->cancelled ? Wait::Cancelled : Wait::TimedOut;
    }
  }
  if (result == Wait::TimedOut || result == Wait::Cancelled) {
    // The step is still under way: closing the handle ends it (asynchronous mode only).
    WinHttpCloseHandle(request_);
    request_ = nullptr;
  }
  return result;
}

Outcome Exchange::run(const Request& request, const Budget& budget) {
  Outcome out;
  const auto refuse = [&](TransportFailure f) {
    out.failure = std::move(f);
    return out;
  };
  if (!header_value_allowed(request.userAgent)) {
    return refuse({FailureKind::Refused, "invalid value for the HTTP header User-Agent"});
  }
  for (const Header& header : request.headers) {
    if (!header_value_allowed(header.value) || !header_value_allowed(header.name)) {
      return refuse({FailureKind::Refused, "invalid value for the HTTP header " + header.name});
    }
  }
  const std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    return refuse({FailureKind::Address, "unsupported or malformed address: " + request.url});
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  auto proxy = proxy_choice(request.url);
  if (!proxy.ok()) return refuse({FailureKind::Proxy, proxy.error()});
  const auto cancelled = [&] {
    std::lock_guard lock(pending_->mu);
    return pending_->cancelled;
  };
  if (cancelled()) return refuse({FailureKind::Other, "the exchange was cancelled"});
  const bool named = proxy->accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  session_ = WinHttpOpen(wide(request.userAgent).c_str(), proxy->accessType,
                         named ? proxy->proxy.c_str() : WINHTTP_NO_PROXY_NAME,
                         named && !proxy->bypass.empty() ? proxy->bypass.c_str() : WINHTTP_NO_PROXY_BYPASS,
                         WINHTTP_FLAG_ASYNC);
  if (!session_) return refuse(failure_of(GetLastError()));
  limit_steps(session_, budget.headDeadline);
  connection_ = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
  if (!connection_) return refuse(failure_of(GetLastError()));
  request_ = WinHttpOpenRequest(connection_, wide(request.method).c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES,
                                parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!request_) return refuse(failure_of(GetLastError()));
  if (WinHttpSetStatusCallback(request_, on_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return refuse(failure_of(GetLastError()));
  }
  auto* holder = new std::shared_ptr<Pending>(pending_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    return refuse(failure_of(GetLastError()));
  }
  HINTERNET req = request_;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  limit_steps(req, budget.headDeadline);

  std::wstring headers;
  for (const Header& header : request.headers) headers += wide(header.name + ": " + header.value) + L"\r\n";
  // The body and the read buffer belong to the shared state: WinHTTP may still read the
  // one or write into the other after a step ended by a time-out or a cancel.
  pending_->body = request.body.value_or(std::string());
  pending_->buffer.assign(65536, 0);
  std::string& body = pending_->body;
  std::vector<char>& buf = pending_->buffer;
  DWORD error = 0, got = 0;
  // The context goes with the send as well: WinHTTP passes that value to every callback
  // of the request from here on.
  Wait sent = step(
      [&] {
        return WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                  headers.empty() ? 0 : static_cast<DWORD>(-1L),
                                  body.empty() ? WINHTTP_NO_REQUEST_DATA : body.data(),
                                  static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), context);
      },
      budget.headDeadline, error, got);
  if (sent == Wait::Done) sent = step([&] { return WinHttpReceiveResponse(req, nullptr); }, budget.headDeadline, error, got);
  if (sent == Wait::Cancelled) return refuse({FailureKind::Other, "the exchange was cancelled"});
  if (sent != Wait::Done) {
    if (sent == Wait::TimedOut || SteadyClock::now() >= budget.headDeadline || error == ERROR_WINHTTP_TIMEOUT) {
      return refuse({FailureKind::TimedOut, "operation timed out"});
    }
    return refuse(failure_of(error));
  }
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                      &size, WINHTTP_NO_HEADER_INDEX);
  out.headDone = true;
  out.status = static_cast<long>(status);
  if (!request.readBody || (budget.bodyOnlyFor2xx && (status < 200 || status > 299))) return out;

  SteadyClock::time_point bodyDeadline = SteadyClock::now() + budget.body;
  if (budget.overall) bodyDeadline = std::min(bodyDeadline, *budget.overall);
  for (;;) {
    if (SteadyClock::now() >= bodyDeadline) {
      out.bodyFailed = true;
      break;
    }
    limit_steps(req, bodyDeadline);
    const Wait read = step(
        [&] { return WinHttpReadData(req, buf.data(), static_cast<DWORD>(buf.size()), nullptr); }, bodyDeadline,
        error, got);
    if (read != Wait::Done) {
      out.bodyFailed = true;
      break;
    }
    if (got == 0) break;
    if (out.body.size() + got > budget.maxBodyBytes) {
      out.bodyFailed = true;
      out.bodyTooLarge = true;
      break;
    }
    out.body.append(buf.data(), got);
  }
  if (out.bodyFailed) out.body.clear();
  return out;
}

}  // namespace velundra::http::winhttp
