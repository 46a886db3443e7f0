// velundra.exe is a windowed program, so Windows gives it no console of its own. Started
// from a console (velundra.exe --serve typed in a terminal) it writes to that console;
// started with streams of its own (pipes, files) it keeps them.
#include "shell/win32/console.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/frontends.hpp"

namespace velundra {

void attach_parent_console() {
  auto usable = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  };
  if (usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!usable(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
  if (!usable(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

namespace console {
namespace {

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

std::wstring widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// The length of the longest prefix of `b` that does not end inside a character.
size_t whole_prefix(std::string_view b) {
  for (size_t back = 1; back <= 4 && back <= b.size(); ++back) {
    const auto c = static_cast<unsigned char>(b[b.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    return back >= need ? b.size() : b.size() - back;
  }
  return b.size();
}

bool write_wide(HANDLE h, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
    if (!WriteConsoleW(h, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

struct Relay {
  int fd = -1;
  FILE* stream = nullptr;
  HANDLE console = nullptr;
  HANDLE readEnd = nullptr;
  HANDLE thread = nullptr;
};

std::vector<Relay*>& relays() {
  static std::vector<Relay*> all;
  return all;
}

DWORD WINAPI pump(void* param) {
  auto* relay = static_cast<Relay*>(param);
  Utf8Pieces pieces;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(relay->readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    write_wide(relay->console, pieces.feed(std::string_view(buffer, got)));
  }
  write_wide(relay->console, pieces.finish());
  return 0;
}

void relay(FILE* stream, DWORD which) {
  const int fd = _fileno(stream);
  HANDLE current = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!is_console(current)) return;
  auto* r = new Relay;
  r->fd = fd;
  r->stream = stream;
  HANDLE writeEnd = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), &r->console, 0, FALSE,
                       DUPLICATE_SAME_ACCESS) ||
      !CreatePipe(&r->readEnd, &writeEnd, nullptr, 0)) {
    if (r->console) CloseHandle(r->console);
    delete r;
    return;
  }
  const int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
  std::fflush(stream);
  if (writeFd < 0 || _dup2(writeFd, fd) != 0) {
    if (writeFd >= 0) _close(writeFd); else CloseHandle(writeEnd);
    CloseHandle(r->readEnd);
    CloseHandle(r->console);
    delete r;
    return;
  }
  _close(writeFd);
  _setmode(fd, _O_BINARY);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  r->thread = CreateThread(nullptr, 0, pump, r, 0, nullptr);
  if (!r->thread) {
    // Without its reader the pipe would fill: the stream goes back to the console.
    const int consoleFd = _open_osfhandle(reinterpret_cast<intptr_t>(r->console), _O_WRONLY | _O_BINARY);
    if (consoleFd >= 0) {
      _dup2(consoleFd, fd);
      _close(consoleFd);
      SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
    CloseHandle(r->readEnd);
    delete r;
    return;
  }
  relays().push_back(r);
}

}  // namespace

void quiet_system_errors() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

bool write_text(void* handle, std::string_view utf8) {
  HANDLE h = static_cast<HANDLE>(handle);
  if (is_console(h)) return write_wide(h, widen(utf8));
  size_t done = 0;
  while (done < utf8.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size() - done, 1 << 20));
    if (!WriteFile(h, utf8.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

std::wstring Utf8Pieces::feed(std::string_view bytes) {
  pending_.append(bytes);
  const size_t whole = whole_prefix(pending_);
  std::wstring out = widen(std::string_view(pending_).substr(0, whole));
  pending_.erase(0, whole);
  return out;
}

std::wstring Utf8Pieces::finish() {
  std::wstring out = widen(pending_);
  pending_.clear();
  return out;
}

void relay_console_streams() {
  relay(stdout, STD_OUTPUT_HANDLE);
  relay(stderr, STD_ERROR_HANDLE);
}

void end_relay() {
  for (Relay* r : relays()) {
    std::fflush(r->stream);
    // The pipe's last writer goes; a child that inherited it may keep it open, so what
    // is in flight gets a moment and the read is then cancelled.
    _close(r->fd);
    if (WaitForSingleObject(r->thread, 1000) == WAIT_TIMEOUT) {
      CancelSynchronousIo(r->thread);
      WaitForSingleObject(r->thread, 1000);
    }
    CloseHandle(r->thread);
    CloseHandle(r->readEnd);
    CloseHandle(r->console);
    delete r;
  }
  relays().clear();
}

}  // namespace console
}  // namespace velundra
