// The account session of the page served over the loopback bridge, kept by the program,
// and the e-mail address that the login form remembers. Each launch serves the page on a
// new port, a new origin to the browser, so the browser's own storage would lose both at
// every launch; and that storage, keyed by 127.0.0.1 and a port, is open to whatever
// program serves that port next. So the page hands them to the program, which keeps them
// in the data folder protected for the current user and for this purpose (the platform's
// data protection, as the AI key is kept, but not interchangeable with it), and gives them
// back only to a request that carries this launch's token.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/runtime.hpp"

#include "shell/bridge/loopback_server.hpp"

namespace velundra {

struct ServedSession {
  std::optional<std::string> token;
  std::optional<std::string> email;
};

std::string served_session_path(const std::string& dataDir);

// What is kept; nothing when nothing is, or the file cannot be read. A file that holds no
// record (damaged, no plain file within the data-file limit, protected for another user or
// another purpose) is moved aside as a damaged data file is.
ServedSession read_served_session(const std::string& dataDir);
// Keeps the token (replacing one kept before); false when it cannot be protected or written.
bool save_served_session(const std::string& dataDir, const std::string& token);
// Forgets the kept token, not the remembered e-mail address; true when no token is kept
// any more. The file goes once it holds nothing.
bool forget_served_session(const std::string& dataDir);
// Remembers the login form's e-mail address, or forgets it (none).
bool remember_served_email(const std::string& dataDir, const std::optional<std::string>& email);

// The session endpoint's answer: GET {"token": text or null, "email": text or null};
// PUT {"token": text} keeps the token and PUT {"email": text or null} the e-mail address
// (204); DELETE forgets the token (204). A body that is not one of these is answered 400.
// When another program holds the record's lock past the data files' wait, any of them is
// answered 503 with the busy answer {"code": "busy", "message": ...} in words. It reads and
// locks a data file: front ends call it off their main thread.
LoopbackReply served_session_reply(const std::string& dataDir, const std::string& method, const std::string& body);

// The bridge's handler of session requests: it returns at once, and each request is
// answered on the runtime's blocking pool, one at a time in the order they came, so that
// neither the server's loop nor the main thread waits on the record's lock or the disk.
using SessionHandler = std::function<void(std::string method, std::string body, std::function<void(LoopbackReply)> respond)>;
SessionHandler served_session_handler(Runtime& runtime, std::string dataDir);

}  // namespace velundra
