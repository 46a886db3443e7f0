// The Windows window's own rules, without a web view: where it opens and how small it may
// be made on each screen, what the user is told when the web view cannot be made, which
// calls leave the window's thread for a worker in a single-threaded apartment, which
// context-menu items stay, and the programs' console writer.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "commands.hpp"
#include "shell/win32/console.hpp"
#include "shell/win32/missing_webview.hpp"
#include "shell/win32/webview_channel.hpp"
#include "shell/window_layout.hpp"
#include "win32/support/documented_windows.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::webview {
namespace {

TEST(WindowLayout, FitsTheWorkAreaAndKeepsTheManifestsSizesWhereTheyFit) {
  const WindowSizes sizes{{1440, 920}, {1080, 720}};
  struct Case {
    const char* screen;
    Box work;
    unsigned dpi;
    Extent frame;  // what the title bar and borders add at that scale
    Box start;
    Extent minimum;
  };
  const Case cases[] = {
      // 1366 × 768 at 100 %, a task bar of 40 pixels: the work area, not the manifest's size.
      {"1366x768 100%", {0, 0, 1366, 728}, 96, {16, 39}, {0, 0, 1366, 728}, {1096, 728}},
      // 1920 × 1080 at 150 %: 2160 × 1380 device pixels would overflow; the minimum's height too.
      {"1920x1080 150%", {0, 0, 1920, 1032}, 144, {22, 52}, {0, 0, 1920, 1032}, {1642, 1032}},
      // 1920 × 1080 at 100 %: the manifest's size, centred.
      {"1920x1080 100%", {0, 0, 1920, 1040}, 96, {16, 39}, {232, 40, 1688, 999}, {1096, 759}},
      // 2560 × 1440 at 125 %: scaled and centred.
      {"2560x1440 125%", {0, 0, 2560, 1400}, 120, {18, 45}, {371, 102, 2189, 1297}, {1368, 945}},
      // A second monitor left of the primary one, its task bar at the top.
      {"second monitor", {-1920, 40, 0, 1080}, 96, {16, 39}, {-1688, 80, -232, 1039}, {1096, 759}},
      // A monitor smaller than the minimum at 175 %.
      {"1280x720 175%", {0, 0, 1280, 680}, 168, {24, 58}, {0, 0, 1280, 680}, {1280, 680}},
      // No scale reported counts as 100 %.
      {"dpi unknown", {0, 0, 1920, 1040}, 0, {16, 39}, {232, 40, 1688, 999}, {1096, 759}},
  };
  for (const auto& c : cases) {
    const WindowLayout got = lay_out_window(c.work, c.dpi, c.frame, sizes);
    EXPECT_EQ(got.start, c.start) << c.screen << ": " << got.start.left << "," << got.start.top << ","
                                  << got.start.right << "," << got.start.bottom;
    EXPECT_EQ(got.minimumOuter, c.minimum) << c.screen << ": " << got.minimumOuter.width << "x"
                                           << got.minimumOuter.height;
    // The whole window, title bar included, lies inside the work area.
    EXPECT_GE(got.start.left, c.work.left) << c.screen;
    EXPECT_GE(got.start.top, c.work.top) << c.screen;
    EXPECT_LE(got.start.right, c.work.right) << c.screen;
    EXPECT_LE(got.start.bottom, c.work.bottom) << c.screen;
  }
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(WindowMessages, TellTheFailuresApartAndAlwaysOfferTheBrowser) {
  const std::string runtime = missing_text(Missing::Runtime);
  EXPECT_TRUE(has(runtime, "没有找到 Microsoft Edge WebView2 运行时")) << runtime;
  EXPECT_TRUE(has(runtime, "不是 Edge 浏览器本身")) << runtime;
  EXPECT_FALSE(has(runtime, "更新 Microsoft Edge")) << runtime;
  EXPECT_FALSE(has(runtime, "更新 Edge")) << runtime;

  const std::string loader = missing_text(Missing::Loader);
  EXPECT_TRUE(has(loader, "缺少 WebView2Loader.dll")) << loader;
  EXPECT_FALSE(has(loader, "没有找到 Microsoft Edge WebView2 运行时")) << loader;

  const std::string otherAccount = missing_text(Missing::RuntimeOfThisAccount);
  EXPECT_TRUE(has(otherAccount, "另一个账户")) << otherAccount;
  EXPECT_FALSE(has(otherAccount, "这台电脑上没有找到")) << otherAccount;

  struct Case {
    const char* what;
    StartFailure failure;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  const std::string folder = "C:\\Users\\李雷\\AppData\\Local\\com.velundra.cleaner\\WebView2";
  const Case cases[] = {
      {"access denied", {Stage::Environment, static_cast<int32_t>(E_ACCESSDENIED), "拒绝访问", folder},
       {"数据文件夹", folder, "0x80070005", "拒绝访问"}, {"磁盘空间不足"}},
      {"a file in the folder's place", {Stage::Environment, static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)), "", folder},
       {"数据文件夹", folder, "0x80070050"}, {}},
      {"no folder known", {Stage::Environment, static_cast<int32_t>(E_ACCESSDENIED), "", ""}, {"数据文件夹", "未能确定位置"}, {}},
      {"disk full", {Stage::Controller, static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), "", folder},
       {"磁盘空间不足", "0x80070070"}, {"数据文件夹"}},
      {"invalid state", {Stage::Controller, static_cast<int32_t>(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), "状态无效", folder},
       {"创建网页视图", "0x8007139F", "状态无效"}, {"数据文件夹", "磁盘空间不足"}},
      {"runtime does not start", {Stage::Environment, static_cast<int32_t>(E_FAIL), "", folder}, {"没能启动", "0x80004005"}, {}},
      {"bridge", {Stage::Page, static_cast<int32_t>(E_OUTOFMEMORY), "", folder}, {"通信", "0x8007000E"}, {}},
      {"browser gone", {Stage::BrowserGone, static_cast<int32_t>(E_FAIL), "", folder}, {"浏览器进程意外结束", "0x80004005"}, {}},
  };
  for (const auto& c : cases) {
    const std::string text = failure_text(c.failure);
    for (const auto& s : c.says) EXPECT_TRUE(has(text, s)) << c.what << ": " << text;
    for (const auto& s : c.never) EXPECT_FALSE(has(text, s)) << c.what << ": " << text;
    // Never the text of a missing runtime for a runtime that is there.
    EXPECT_FALSE(has(text, "没有找到 Microsoft Edge WebView2 运行时")) << c.what;
  }
  std::vector<std::string> every = {runtime, loader, otherAccount};
  for (const auto& c : cases) every.push_back(failure_text(c.failure));
  for (const auto& text : every) EXPECT_TRUE(has(text, "默认浏览器里使用程序")) << text;
  EXPECT_TRUE(has(stopped_page_text(), "重新加载"));
  EXPECT_EQ(unresponsive_page_heading(), "页面没有响应");
  EXPECT_TRUE(has(unresponsive_page_text(), "等一等")) << unresponsive_page_text();
  EXPECT_TRUE(has(unresponsive_page_text(), "重新加载")) << unresponsive_page_text();
}

TEST(WindowMessages, NameTheCodeInTheSystemsWords) {
  // Wine and Windows both have a text for "access denied".
  EXPECT_FALSE(hresult_words(static_cast<int32_t>(E_ACCESSDENIED)).empty());
  const std::string words = hresult_words(static_cast<int32_t>(E_ACCESSDENIED));
  EXPECT_NE(words.back(), '\n');
  EXPECT_NE(words.back(), '.');
  EXPECT_TRUE(hresult_words(static_cast<int32_t>(0xA0BC1234)).empty());
}

TEST(WindowContextMenu, KeepsOnlyTheItemsThatMoveText) {
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"cut", true},          {"copy", true},     {"paste", true},           {"selectAll", true},
      {"inspectElement", false}, {"saveAs", false}, {"back", false},         {"reload", false},
      {"print", false},       {"emoji", false},   {"copyLinkLocation", false}, {"Copy", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keeps_context_menu_item(c.name), c.kept) << c.name;
}

class RecordingChannel : public Channel {
 public:
  explicit RecordingChannel(const AppContext& ctx) : Channel(ctx, 1, 1) {}
  ~RecordingChannel() override {
    stop_worker();
    stop();
  }
  struct Post {
    DWORD thread;
    bool singleThreadedApartment;
  };
  std::vector<Post> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }
  bool wait_for(size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (posts().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 protected:
  void outbox_ready() override {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
    std::lock_guard lock(mu_);
    posts_.push_back({GetCurrentThreadId(), sta});
  }

 private:
  std::mutex mu_;
  std::vector<Post> posts_;
};

TEST(WindowChannel, RunsRecyclingBatchesOnAWorkerInItsOwnApartment) {
  struct Case {
    const char* name;
    bool batch;
  };
  const Case names[] = {
      {"delete_large_files", true}, {"delete_duplicates", true}, {"delete_leftovers", false},
      {"run_cleanup", false},       {"uninstall_software", false}, {"open_external", false},
      {"reveal_path", false},       {"", false},
  };
  for (const auto& c : names) EXPECT_EQ(recycles_in_batches(c.name), c.batch) << c.name;

  const std::string page = "<!doctype html><html><body></body></html>";
  const EmbeddedAsset entries[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(page.data()), page.size(), page.size(), false}};
  const AppContext ctx = build_app_context(AssetTable{entries, 1}, {}, {});
  RecordingChannel channel(ctx);
  const std::string own = "https://app.velundra.invalid/index.html";
  const DWORD self = GetCurrentThreadId();
  // Without a state, each call is answered with a rejection at once, from where it ran.
  EXPECT_EQ(channel.receive_from(own, R"({"id":1,"name":"delete_large_files","args":{"scanId":1,"paths":["C:\\a"]}})"),
            Channel::Outcome::Handled);
  EXPECT_EQ(channel.receive_from(own, R"({"id":2,"name":"delete_duplicates","args":{"scanId":1,"paths":["C:\\a"]}})"),
            Channel::Outcome::Handled);
  ASSERT_TRUE(channel.wait_for(2));
  EXPECT_EQ(channel.receive_from(own, R"({"id":3,"name":"reveal_path","args":{"targetPath":"C:\\a"}})"),
            Channel::Outcome::Handled);
  ASSERT_TRUE(channel.wait_for(3));
  // A batch call from another origin never reaches the worker.
  EXPECT_EQ(channel.receive_from("https://evil.example/", R"({"id":4,"name":"delete_large_files","args":{}})"),
            Channel::Outcome::Dropped);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto posts = channel.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_NE(posts[0].thread, self);
  EXPECT_TRUE(posts[0].singleThreadedApartment);
  EXPECT_EQ(posts[1].thread, posts[0].thread) << "one worker serves the batches, one after another";
  EXPECT_EQ(posts[2].thread, self) << "other commands run where the window runs them";
  const auto out = channel.take_outbox();
  ASSERT_EQ(out.size(), 3u);
  for (const auto& m : out) EXPECT_EQ((*parse_json_strict(m))["ok"], false) << m;
}

// A file large enough for the large-file list, without its bytes on the disk.
void write_sparse(const std::string& path, int64_t bytes) {
  const std::wstring name = test::to_wide(path);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  LARGE_INTEGER size{};
  size.QuadPart = bytes;
  EXPECT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h)) << path;
  CloseHandle(h);
}

// The reply of call `id` among the page's messages, waiting up to a while for it.
std::optional<json> reply_of(Channel& channel, uint64_t id, std::vector<json>& seen) {
  for (int i = 0; i < 3000; ++i) {
    for (auto& m : channel.take_outbox()) seen.push_back(*parse_json_strict(m));
    for (const json& m : seen) {
      if (m.contains("id") && m["id"] == id) return m;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The window closes while a batch recycles (its third file in the shell's hands) with a
// second batch queued behind it: the file in hand is finished, no further file is
// touched, the queued batch never starts, and the worker is gone within a second of that
// file. What was recycled stays in the bin.
TEST(WindowChannel, ClosingDuringABatchStopsBeforeTheNextFileAndDropsTheQueuedOnes) {
  test::Scratch s;
  std::vector<std::string> first, second;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "big-" + std::to_string(i) + ".bin";
    write_sparse(s.path(name), 60ll << 20);
    (i < 5 ? first : second).push_back(s.path(name));
  }
  test::DocumentedWindows windows;
  std::mutex mu;
  std::condition_variable changed;
  int inHand = 0;
  constexpr auto kFileTakes = std::chrono::milliseconds(300);
  windows.on_parse([&] {
    {
      std::lock_guard lock(mu);
      ++inHand;
    }
    changed.notify_all();
    std::this_thread::sleep_for(kFileTakes);
  });

  const std::string page = "<!doctype html><html><body></body></html>";
  const EmbeddedAsset entries[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(page.data()), page.size(), page.size(), false}};
  const AppContext ctx = build_app_context(AssetTable{entries, 1}, {}, {});
  RecordingChannel channel(ctx);
  setup_app(channel);
  const std::string own = "https://app.velundra.invalid/index.html";
  std::vector<json> seen;
  json scan = {{"id", 1}, {"name", "scan_large_files"}, {"args", {{"roots", {s.root()}}, {"minimumBytes", 52428800}}}};
  ASSERT_EQ(channel.receive_from(own, scan.dump()), Channel::Outcome::Handled);
  const auto scanned = reply_of(channel, 1, seen);
  ASSERT_TRUE(scanned && (*scanned)["ok"] == true) << (scanned ? scanned->dump() : "no reply");
  ASSERT_EQ((*scanned)["value"]["entries"].size(), 8u) << scanned->dump();
  const uint64_t scanId = (*scanned)["value"]["scanId"].get<uint64_t>();
  for (const auto& [id, paths] : {std::pair{2, first}, std::pair{3, second}}) {
    json del = {{"id", id}, {"name", "delete_large_files"}, {"args", {{"scanId", scanId}, {"paths", paths}}}};
    ASSERT_EQ(channel.receive_from(own, del.dump()), Channel::Outcome::Handled);
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inHand == 3; }));
  }
  // Stopping waits for the file in hand and takes no other: what the shell was given and
  // what it recycled show it, by their order, whatever the machine's pace.
  channel.stop_worker();

  EXPECT_EQ(inHand, 3) << "no file after the one in hand went to the shell";
  std::vector<std::wstring> recycled;
  for (int i = 0; i < 3; ++i) recycled.push_back(test::to_wide(first[i]).substr(4));
  EXPECT_EQ(windows.recycled(), recycled);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(test::exists(first[i]), i >= 3) << first[i];
  for (const auto& p : second) EXPECT_TRUE(test::exists(p)) << p;
}

TEST(WindowChannel, TheWorkerRunsItsWorkInOrderAndFinishesItBeforeItStops) {
  std::vector<int> ran;
  std::mutex mu;
  {
    ApartmentWorker worker;
    for (int i = 0; i < 20; ++i) {
      worker.post([&, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 50 : 0));
        std::lock_guard lock(mu);
        ran.push_back(i);
      });
    }
    worker.stop();
    worker.stop();
  }
  ASSERT_EQ(ran.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ran[i], i);
}

}  // namespace
}  // namespace velundra::webview

namespace velundra::console {
namespace {

TEST(ConsoleText, JoinsCharactersSplitAcrossPieces) {
  const std::string text = "扫描 C 盘：12 个文件 😀 ok\n";
  std::wstring whole;
  {
    Utf8Pieces one;
    whole = one.feed(text) + one.finish();
  }
  ASSERT_EQ(whole.find(L'\uFFFD'), std::wstring::npos);
  // Every split point, and pieces of a byte each.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Pieces pieces;
    std::wstring got = pieces.feed(text.substr(0, cut));
    got += pieces.feed(text.substr(cut));
    got += pieces.finish();
    EXPECT_EQ(got, whole) << "cut at " << cut;
  }
  Utf8Pieces bytes;
  std::wstring got;
  for (char c : text) got += bytes.feed(std::string(1, c));
  got += bytes.finish();
  EXPECT_EQ(got, whole);
  // Bytes that are no UTF-8 come out as U+FFFD, and an unfinished character at the end too.
  Utf8Pieces bad;
  const std::wstring broken = bad.feed("a\xFF" "b\xE4\xB8") + bad.finish();
  EXPECT_EQ(broken.substr(0, 1), L"a");
  EXPECT_NE(broken.find(L'\uFFFD'), std::wstring::npos);
  EXPECT_NE(broken.find(L'b'), std::wstring::npos);
}

TEST(ConsoleText, GoesToAPipeAsUtf8Bytes) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const std::string text = "{\"event\":\"清理\"} 中文\n";
  EXPECT_TRUE(write_text(writeEnd, text));
  CloseHandle(writeEnd);
  std::string got;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0) got.append(buffer, n);
  CloseHandle(readEnd);
  EXPECT_EQ(got, text);
}

TEST(ConsoleText, ShowsChineseOnAConsoleWhateverItsCodePage) {
  const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE savedErr = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE savedIn = GetStdHandle(STD_INPUT_HANDLE);
  bool allocated = false;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    allocated = AllocConsole() != FALSE;
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  }
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode) || !GetConsoleScreenBufferInfo(console, &info)) {
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    if (allocated) FreeConsole();
    SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
    SetStdHandle(STD_ERROR_HANDLE, savedErr);
    SetStdHandle(STD_INPUT_HANDLE, savedIn);
    GTEST_SKIP() << "no console with a screen buffer can be opened here";
  }
  const UINT codePage = GetConsoleOutputCP();
  SetConsoleOutputCP(437);  // a code page without a single Chinese character
  const COORD at{0, info.dwCursorPosition.Y};
  SetConsoleCursorPosition(console, at);
  const std::string text = "已释放 1.5 GB";
  EXPECT_TRUE(write_text(console, text));
  const std::wstring expected = L"已释放 1.5 GB";
  std::wstring shown(expected.size() * 2, L'\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()), at, &read));
  // A wide character may fill two cells, read back as the character twice.
  shown.resize(read);
  std::wstring cells;
  for (wchar_t c : shown) {
    if (c >= 0x2E80 && !cells.empty() && cells.back() == c) continue;
    cells += c;
  }
  EXPECT_EQ(cells.substr(0, expected.size()), expected) << "code page 437";
  SetConsoleOutputCP(codePage);
  CloseHandle(console);
  if (allocated) FreeConsole();
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  SetStdHandle(STD_ERROR_HANDLE, savedErr);
  SetStdHandle(STD_INPUT_HANDLE, savedIn);
}

}  // namespace
}  // namespace velundra::console

namespace velundra::console {
namespace {

std::wstring read_line(HANDLE console, SHORT row, size_t chars) {
  std::wstring shown(chars * 2, L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, row}, &read);
  shown.resize(read);
  std::wstring cells;
  for (wchar_t c : shown) {
    if (c >= 0x2E80 && !cells.empty() && cells.back() == c) continue;
    cells += c;
  }
  return cells;
}

// The programs' own standard output, relayed: what printf writes shows as the same text.
// It ends this process's standard output, so it runs last, and only where standard output
// is a console (tests/win32/window.py runs it in one); elsewhere it skips.
TEST(ConsoleText, ZzRelaysTheProgramsOwnOutputToAConsole) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleMode(out, &mode) || !GetConsoleScreenBufferInfo(out, &info)) {
    GTEST_SKIP() << "standard output is no console here";
  }
  std::fflush(stdout);
  const UINT codePage = GetConsoleOutputCP();
  SetConsoleOutputCP(437);
  GetConsoleScreenBufferInfo(out, &info);
  const SHORT row = info.dwCursorPosition.Y;
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  relay_console_streams();
  std::printf("扫描完成：");
  std::printf("共 3 项\n");
  end_relay();
  const std::wstring expected = L"扫描完成：共 3 项";
  EXPECT_EQ(read_line(console, row, expected.size()).substr(0, expected.size()), expected);
  SetConsoleOutputCP(codePage);
  CloseHandle(console);
}

}  // namespace
}  // namespace velundra::console
