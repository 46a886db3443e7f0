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

}  // namespace

std::string missing_text(Missing what) {
  if (what == Missing::Loader) {
    return "窗口打不开：程序文件夹里缺少 WebView2Loader.dll，程序文件不完整。\n"
           "请重新下载或解压完整的程序，让 WebView2Loader.dll 和 velundra.exe 放在同一个文件夹里，再打开程序。\n"
           "现在也可以先在默认浏览器里使用程序。";
  }
  return "窗口打不开：这台电脑上没有找到 Microsoft Edge WebView2 运行时，程序的窗口需要它。\n"
         "Windows 11 已经自带这个运行时；Windows 10 上更新 Microsoft Edge 后一般也会装上，"
         "或者在微软官网搜索“WebView2 运行时”下载安装，装好后再打开程序。\n"
         "现在也可以先在默认浏览器里使用程序。";
}

int tell_missing(Missing what) {
  const std::string text = missing_text(what);
  const char* noDialog = std::getenv("VELUNDRA_NO_DIALOG");
  if (noDialog && std::strcmp(noDialog, "1") == 0) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return kFatalExit;
  }
  if (show(wide(text), true) != kOpenInBrowser) return kFatalExit;

  PROCESS_INFORMATION child{};
  const std::string url = start_served_page(child);
  if (url.empty() || reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL)) <= 32) {
    show(L"没能在浏览器中打开程序页面。请按上面的说明装好 WebView2 运行时后再打开程序。", false);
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

}  // namespace velundra::webview
