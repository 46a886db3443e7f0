// Replies of the account service: the first byte picks the status, the rest is the body.
#include "account/remote.hpp"
#include "fuzz_platform.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const long kStatuses[] = {200, 201, 204, 299, 199, 300, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503};
  http::Reply reply;
  reply.status = kStatuses[data[0] % std::size(kStatuses)];
  reply.body = fuzz::take_input(data + 1, size - 1);
  auto auth = account_remote::read_auth_response(reply);
  if (auth.ok()) (void)to_compact(account_json(auth->account));
  (void)account_remote::read_error_body(reply.body);
  return 0;
}
