// The account session of the page served over the loopback bridge, kept by the program.
// Each launch serves the page on a new port, a new origin to the browser, so the browser's
// own storage would lose the session at every launch; and that storage, keyed by
// 127.0.0.1 and a port, is open to whatever program serves that port next. So the page
// hands its session token to the program, which keeps it in the data folder protected for
// the current user (the platform's data protection, as the AI key is kept), and gives it
// back only to a request that carries this launch's token.
#pragma once

#include <optional>
#include <string>

#include "shell/bridge/loopback_server.hpp"

namespace velundra {

std::string served_session_path(const std::string& dataDir);

// The kept token; none when there is none, or the file is damaged or not this user's.
std::optional<std::string> read_served_session(const std::string& dataDir);
// Keeps the token (replacing one kept before); false when it cannot be protected or written.
bool save_served_session(const std::string& dataDir, const std::string& token);
// Forgets the kept token; true when none is kept any more.
bool forget_served_session(const std::string& dataDir);

// The session endpoint's answer: GET {"token": text or null}; PUT {"token": text} keeps
// it (204); DELETE forgets it (204). A body that is not such an object is answered 400.
LoopbackReply served_session_reply(const std::string& dataDir, const std::string& method, const std::string& body);

}  // namespace velundra
