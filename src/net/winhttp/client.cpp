// The blocking HTTP client over WinHTTP.
#include "net/winhttp/exchange.hpp"

namespace velundra::http {

Result<Reply, TransportFailure> perform(const Request& request, const Limits& limits) {
  winhttp::Exchange exchange;
  winhttp::Budget budget;
  budget.headDeadline = winhttp::SteadyClock::now() + limits.head;
  budget.body = limits.body;
  budget.maxBodyBytes = request.maxBodyBytes;
  winhttp::Outcome out = exchange.run(request, budget);
  if (out.failure) return fail(std::move(*out.failure));
  Reply reply;
  reply.status = out.status;
  reply.body = std::move(out.body);
  reply.bodyFailed = out.bodyFailed;
  reply.bodyTooLarge = out.bodyTooLarge;
  return reply;
}

}  // namespace velundra::http
