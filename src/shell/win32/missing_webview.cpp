#include "shell/win32/missing_webview.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.hpp"
#include "platform/win32/win32.hpp"
#include "shell/frontends.hpp"

namespace velundra::webview {
namespace {

using platform::win32::wide;

constexpr const char* kTitle = "VelundraAI清理软件";
constexpr int kOpenInBrowser = 100;

// The address `velundra.exe --serve` prints, read from a child that serves the page; the
// child is left running for the page and ended by the caller.
std::string start_served_page(PROCESS_INFORMATION& child) {
  wchar_t exe[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  if (n == 0 || n >= std::size(exe)) return {};
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = writeEnd;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  start.hStdInput = nullptr;
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --serve";
  const BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &start, &child);
  CloseHandle(writeEnd);
  std::string line;
  if (started) {
    char c = 0;
    DWORD got = 0;
    while (line.size() < 4096 && ReadFile(readEnd, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  } else {
    child = PROCESS_INFORMATION{};
  }
  CloseHandle(readEnd);
  auto info = parse_json_strict(line);
  if (!info.ok() || !info->is_object()) return {};
  auto url = info->find("url");
  if (url == info->end() || !url->is_string()) return {};
  // Only the program's own loopback page is opened.
  const std::string address = url->get<std::string>();
  if (address.rfind("http://127.0.0.1:", 0) != 0) return {};
  return address;
}

int show(const std::wstring& text, bool offerBrowser) {
  TASKDIALOG_BUTTON buttons[] = {{kOpenInBrowser, L"在默认浏览器中打开"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  const std::wstring title = wide(kTitle);
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = offerBrowser ? TD_WARNING_ICON : TD_INFORMATION_ICON;
  config.pszContent = text.c_str();
  if (offerBrowser) {
    config.pButtons = buttons;
    config.cButtons = 1;
  }
  int pressed = IDCLOSE;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
    // Without the dialog (an old common-controls library), a plain box that asks the same.
    const UINT style = (offerBrowser ? MB_YESNO | MB_ICONWARNING : MB_OK | MB_ICONINFORMATION);
    std::wstring asked = text + (offerBrowser ? L"\n\n现在在默认浏览器中打开吗？" : L"");
    pressed = MessageBoxW(nullptr, asked.c_str(), title.c_str(), style) == IDYES ? kOpenInBrowser : IDCLOSE;
  }
  return pressed;
}

// With VELUNDRA_NO_DIALOG=1 (for tests), the text on standard error instead of a dialog.
bool dialogs_off(const std::string& text) {
  const char* noDialog = std::getenv("VELUNDRA_NO_DIALOG");
  if (!noDialog || std::strcmp(noDialog, "1") != 0) return false;
  std::fprintf(stderr, "%s\n", text.c_str());
  return true;
}

// Shows the message and, when the user asks for it, the page in the default browser.
int tell(const std::string& text) {
  if (dialogs_off(text)) return kFatalExit;
  if (show(wide(text), true) != kOpenInBrowser) return kFatalExit;

  PROCESS_INFORMATION child{};
  const std::string url = start_served_page(child);
  if (url.empty() || reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL)) <= 32) {
    show(L"没能在浏览器中打开程序页面。请按上面的说明处理后再打开程序。", false);
  } else {
    show(L"程序页面已经在默认浏览器中打开。\n用完后关闭这个提示，程序就会退出，页面也随之停止工作。", false);
  }
  if (child.hProcess) {
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, 5000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  return kFatalExit;
}

constexpr const char* kFallback = "现在也可以先在默认浏览器里使用程序。";

std::string hex_code(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(code)));
  return text;
}

}  // namespace

std::string missing_text(Missing what) {
  switch (what) {
    case Missing::Loader:
      return std::string("窗口打不开：程序文件夹里缺少 WebView2Loader.dll，程序文件不完整。\n"
                         "请重新下载或解压完整的程序，让 WebView2Loader.dll 和 velundra.exe 放在同一个文件夹里，再打开程序。\n") +
             kFallback;
    case Missing::RuntimeOfThisAccount:
      return std::string("窗口打不开：这个副本是以你在管理员授权时输入的另一个账户运行的，"
                         "在那个账户下没有找到 Microsoft Edge WebView2 运行时（它可能只为你自己的账户安装了）。\n"
                         "请用你自己的账户打开本程序；需要管理员权限的操作会在那时再请求授权。\n") +
             kFallback;
    case Missing::Runtime:
      break;
  }
  return std::string("窗口打不开：这台电脑上没有找到 Microsoft Edge WebView2 运行时，程序的窗口需要它。\n"
                     "它是 Windows 的一个单独组件，不是 Edge 浏览器本身：Windows 11 一般已经自带；"
                     "没有的话，请在微软官网搜索“WebView2 运行时”，下载安装“Evergreen Bootstrapper”，装好后再打开程序。\n") +
         kFallback;
}

std::string hresult_words(int32_t code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring words = n && text ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' ||
                            words.back() == L'.' || words.back() == L'\u3002')) {
    words.pop_back();
  }
  return platform::win32::narrow(words);
}

std::string failure_text(const StartFailure& failure) {
  const HRESULT hr = static_cast<HRESULT>(failure.code);
  const std::string code = hex_code(failure.code);
  const std::string said = failure.words.empty() ? "错误代码 " + code : failure.words + "，错误代码 " + code;
  if (hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
      hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) ||
      hr == HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT)) {
    const std::string folder = failure.dataFolder.empty() ? "（未能确定位置）" : "“" + failure.dataFolder + "”";
    return "窗口打不开：窗口的数据文件夹 " + folder + " 无法创建或写入（" + said +
           "）。\n请确认这个文件夹可以写入（没有被设为只读、没有同名文件占着它的位置），再打开程序。\n" + kFallback;
  }
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)) {
    return "窗口打不开：磁盘空间不足，Microsoft Edge WebView2 运行时无法启动（" + said +
           "）。\n请先腾出一些磁盘空间（比如清空回收站），再打开程序。\n" + kFallback;
  }
  std::string what;
  switch (failure.stage) {
    case Stage::Environment:
      what = "窗口打不开：Microsoft Edge WebView2 运行时没能启动";
      break;
    case Stage::Controller:
      what = "窗口打不开：Microsoft Edge WebView2 运行时没能在窗口里创建网页视图";
      break;
    case Stage::Page:
      what = "窗口打不开：窗口没能给页面装上它与程序通信的部分";
      break;
    case Stage::BrowserGone:
      what = "窗口里的页面停止了工作：Microsoft Edge WebView2 运行时的浏览器进程意外结束，重新创建网页视图也没有成功";
      break;
  }
  return what + "（" + said + "）。\n请关闭程序后重新打开；如果一直这样，请重新安装 Microsoft Edge WebView2 运行时。\n" +
         kFallback;
}

int tell_missing(Missing what) { return tell(missing_text(what)); }

std::string stopped_page_text() {
  return "窗口里的页面又一次意外停止了。按“重新加载”再打开页面；页面里还没完成的操作可能需要重新做。";
}

std::string unresponsive_page_heading() { return "页面没有响应"; }

std::string unresponsive_page_text() {
  return "窗口里的页面已经有一阵没有响应了，它可能正忙于一项很大的操作。可以再等一等；"
         "也可以重新加载页面，页面里还没完成的操作可能需要重新做。";
}

namespace {

constexpr int kWait = 100;
constexpr int kReload = 101;

// A question owned by the window whose answer "重新加载" is kReload: the buttons given,
// else the close button beside it. Without the task dialog, a plain box whose "yes" is
// the reload.
int ask_about_page(void* owner, const std::string& heading, const std::string& text, bool offerWait) {
  const std::wstring main = wide(heading);
  const std::wstring body = wide(text);
  const std::wstring title = wide(kTitle);
  TASKDIALOG_BUTTON waitAndReload[] = {{kWait, L"等待"}, {kReload, L"重新加载"}};
  TASKDIALOG_BUTTON reloadOnly[] = {{kReload, L"重新加载"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = static_cast<HWND>(owner);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.dwCommonButtons = offerWait ? 0 : TDCBF_CLOSE_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszMainInstruction = main.empty() ? nullptr : main.c_str();
  config.pszContent = body.c_str();
  config.pButtons = offerWait ? waitAndReload : reloadOnly;
  config.cButtons = offerWait ? 2 : 1;
  config.nDefaultButton = offerWait ? kWait : kReload;
  int pressed = IDCLOSE;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
    const std::wstring asked = (main.empty() ? body : main + L"\n\n" + body) + L"\n\n现在重新加载吗？";
    pressed = MessageBoxW(static_cast<HWND>(owner), asked.c_str(), title.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES
                  ? kReload
                  : IDCLOSE;
  }
  return pressed;
}

}  // namespace

bool ask_to_reload(void* owner) {
  const std::string text = stopped_page_text();
  if (dialogs_off(text)) return false;
  return ask_about_page(owner, "", text, false) == kReload;
}

PageAnswer ask_about_unresponsive_page(void* owner) {
  const std::string text = unresponsive_page_text();
  if (dialogs_off(unresponsive_page_heading() + "\n" + text)) return PageAnswer::Wait;
  return ask_about_page(owner, unresponsive_page_heading(), text, true) == kReload ? PageAnswer::Reload
                                                                                  : PageAnswer::Wait;
}

int tell_failure(const StartFailure& failure) { return tell(failure_text(failure)); }

}  // namespace velundra::webview
