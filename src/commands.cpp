/*
 * Routes each call from the page to its command. A table built once maps every command name to its
 * argument specs and to either a handler that runs at once on the main thread or a task that runs
 * on the runtime. dispatch_invoke finds the entry and refuses commands that act on the user's
 * profile when the process runs as another account. It then reads the arguments with
 * read_command_args, runs the handler and answers the call's resolver with the compact JSON reply
 * or the error JSON. An exception from a handler becomes a "command_failed" error. build_app_state
 * and setup_app make the shared state (data folder, settings path, HTTP client, system folders,
 * cleanup rules); it must be managed before any command that declares the state argument can run.
 */
#include "commands.hpp"

#include <algorithm>
#include <iterator>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/winpath.hpp"
#include "cleanup/rules.hpp"
#include "net/http_async.hpp"
#include "platform/platform.hpp"

namespace velundra {
namespace {

using K = ArgKind;
// kState takes no value from the call; it only requires that the state is managed. kToken is
// optional text, so a call may leave it out or send null.
constexpr ArgSpec kState{"state", K::State};
constexpr ArgSpec kToken{"token", K::OptText};

// An entry names a main handler in its third slot, or nullptr there and a task in the fourth.
// dispatch_invoke tests main first. The arguments are read in the order listed, so the first bad
// one in this order is the one reported.
std::vector<CommandSpec> build_table() {
  using namespace cmd;
  return {
      {"bootstrap", {kState, kToken}, bootstrap},
      {"system_overview", {kState}, system_overview},
      {"read_settings", {kState}, read_settings},
      {"update_settings", {kState, kToken, {"patch", K::Any}}, nullptr, update_settings},
      {"save_ai", {kState, kToken, {"config", K::Record, read_ai_config_input}}, nullptr, save_ai},
      {"ai_status", {kState}, ai_status},
      {"paths", {kState}, paths},
      {"open_external", {{"url", K::Text}}, open_external},
      {"reveal_path", {kState, kToken, {"targetPath", K::Text}}, reveal_path},
      {"restart_elevated", {kState}, restart_elevated},
      {"cleanup_rules", {kState}, cleanup_rules},
      {"scan_cleanup", {kState, kToken, {"deep", K::OptFlag}}, nullptr, scan_cleanup},
      {"run_cleanup", {kState, kToken, {"selectedIds", K::TextList}, {"dryRun", K::Flag}}, nullptr, run_cleanup},
      {"scan_disk_usage", {kState, kToken, {"path", K::OptText}, {"rescan", K::OptFlag}}, nullptr, scan_disk_usage},
      {"cancel_disk_usage", {kState}, cancel_disk_usage},
      {"scan_large_files", {kState, kToken, {"roots", K::OptTextList}, {"minimumBytes", K::OptCount}}, nullptr,
       scan_large_files},
      {"filter_large_files", {kState, kToken, {"scanId", K::Count}, {"minimumBytes", K::Count}}, filter_large_files},
      {"delete_large_files", {kState, kToken, {"scanId", K::Count}, {"paths", K::TextList}}, delete_large_files},
      {"scan_duplicates", {kState, kToken, {"minimumBytes", K::OptCount}}, nullptr, scan_duplicates},
      {"filter_duplicates", {kState, kToken, {"scanId", K::Count}, {"minimumBytes", K::Count}}, filter_duplicates},
      {"delete_duplicates", {kState, kToken, {"scanId", K::Count}, {"paths", K::TextList}}, delete_duplicates},
      {"scan_software", {kState, kToken, {"force", K::Flag}}, nullptr, scan_software},
      {"measure_software", {kState, kToken, {"appId", K::Text}}, nullptr, measure_software},
      {"software_leftovers", {kState, kToken, {"appId", K::Text}}, nullptr, software_leftovers},
      {"delete_leftovers", {kState, kToken, {"appId", K::Text}, {"paths", K::TextList}}, nullptr, delete_leftovers},
      {"uninstall_software", {kState, kToken, {"appId", K::Text}}, nullptr, uninstall_software},
      {"dismiss_uninstalled", {kState, kToken, {"appId", K::Text}}, nullptr, dismiss_uninstalled},
      {"scan_startup", {kState, kToken}, nullptr, scan_startup},
      {"set_startup_state", {kState, kToken, {"itemId", K::Text}, {"enable", K::Flag}}, nullptr, set_startup_state},
      {"restore_startup_item", {kState, kToken, {"itemId", K::Text}, {"enable", K::OptFlag}}, nullptr,
       restore_startup_item},
      {"request_register_code", {{"email", K::Text}}, nullptr, request_register_code},
      {"register",
       {kState, {"email", K::Text}, {"password", K::Text}, {"nickname", K::Text}, {"code", K::Text}},
       nullptr,
       register_account},
      {"login", {kState, {"email", K::Text}, {"password", K::Text}}, nullptr, login},
      {"logout", {kState, {"token", K::Text}}, nullptr, logout},
      {"session", {kState, {"token", K::Text}}, nullptr, session},
      {"test_ai", {kState, {"token", K::Text}, {"appId", K::OptText}}, nullptr, test_ai},
      {"analyze_software", {kState, kToken, {"appId", K::Text}, {"useAi", K::Flag}}, nullptr, analyze_software},
      {"chat_send",
       {kState, kToken, {"subjectKind", K::Text}, {"subjectId", K::Text}, {"message", K::Text}, {"sizeBytes", K::OptCount},
        {"adviceLabel", K::OptText}, {"adviceReason", K::OptText}},
       nullptr,
       chat_send},
      {"chat_list", {kState, kToken}, nullptr, chat_list},
      {"chat_open",
       {kState, kToken, {"subjectKind", K::Text}, {"subjectId", K::Text}, {"adviceLabel", K::OptText}},
       nullptr,
       chat_open},
      {"chat_delete", {kState, kToken, {"conversationId", K::Text}}, nullptr, chat_delete},
  };
}

// A missing or null value of these kinds is left out of Args, so the handler sees no value rather
// than a null.
bool is_optional(ArgKind k) {
  return k == K::OptText || k == K::OptFlag || k == K::OptCount || k == K::OptTextList;
}

// Checks one present, non-null value against its kind; the reason text on a mismatch.
Result<Unit, std::string> check_kind(const ArgSpec& spec, const json& v) {
  // A Record with no reader accepts any present value, and Any and State are never rejected here.
  // A null reaching this switch for another kind meets that kind's reader.
  switch (spec.kind) {
    case K::Text:
    case K::OptText:
      VL_CHECK(json_string(v));
      break;
    case K::Flag:
    case K::OptFlag:
      VL_CHECK(json_bool(v));
      break;
    case K::Count:
    case K::OptCount:
      VL_CHECK(json_u64(v));
      break;
    case K::TextList:
    case K::OptTextList:
      // A value that is not an array is refused as "a sequence" before any item is looked at.
      if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
      for (const auto& item : v) VL_CHECK(json_string(item));
      break;
    case K::Record:
      if (spec.record) VL_CHECK(spec.record(v));
      break;
    case K::Any:
    case K::State:
      break;
  }
  return Unit{};
}

// What a value of the kind should have been, in the user's words.
const char* expected_in_words(ArgKind kind) {
  // Any and State have no words of their own and fall through to the general phrase after the
  // switch.
  switch (kind) {
    case K::Text:
    case K::OptText:
      return "一段文字";
    case K::Flag:
    case K::OptFlag:
      return "是或否";
    case K::Count:
    case K::OptCount:
      return "不带小数的非负整数";
    case K::TextList:
    case K::OptTextList:
      return "由文字组成的列表";
    case K::Record:
      return "内容完整、各项类型正确的一组设置";
    case K::Any:
    case K::State:
      break;
  }
  return "一个值";
}

// The rejection of an argument that cannot be read: a message in words for the user, and
// as its detail the reader's own text ("invalid args `key` for command `name`: reason").
AppError arg_error(const CommandSpec& cmd, const ArgSpec& spec, std::string message, const std::string& reason) {
  // For key "dryRun" on "run_cleanup" the detail reads "invalid args `dryRun` for command
  // `run_cleanup`: " followed by the reader's reason.
  return app_error_detailed("invalid_args", std::move(message),
                            "invalid args `" + std::string(spec.key) + "` for command `" + cmd.name + "`: " + reason);
}

}  // namespace

Result<Args, AppError> read_command_args(const CommandSpec& cmd, Invoke& call, bool stateManaged) {
  Args args;
  for (const ArgSpec& spec : cmd.args) {
    // The state needs no value, but without a managed state the command is refused with
    // "not_ready" as soon as this spec is reached, whatever the other arguments hold.
    if (spec.kind == K::State) {
      if (!stateManaged) {
        return fail(app_error_detailed("not_ready", "程序还没有准备好，请稍后再试。",
                                       "state not managed for field `state` on command `" + std::string(cmd.name) +
                                           "`. You must call `.manage()` before using this command"));
      }
      continue;
    }
    // This check follows the State case, so a bytes payload is refused only for a command that has
    // at least one keyed argument.
    if (call.rawBytes) {
      return fail(arg_error(cmd, spec, "这次调用没有带可读的参数，请刷新页面后再试。",
                            "command " + std::string(cmd.name) + " expected a value for key " + spec.key +
                                " but the IPC call used a bytes payload"));
    }
    json* v = nullptr;
    // When the arguments are not an object (an array, say), every key counts as missing.
    if (call.args.is_object()) {
      auto it = call.args.find(spec.key);
      if (it != call.args.end()) v = &*it;
    }
    if (!v) {
      if (is_optional(spec.kind)) continue;
      return fail(arg_error(cmd, spec, "请求缺少参数 " + std::string(spec.key) + "，没有执行。",
                            "command " + std::string(cmd.name) + " missing required key " + spec.key));
    }
    // A null skips an optional kind, is stored as null for Any, and for any other kind goes on to
    // check_kind.
    if (v->is_null()) {
      if (is_optional(spec.kind)) continue;
      if (spec.kind == K::Any) {
        args.set(spec.key, nullptr);
        continue;
      }
    }
    if (auto checked = check_kind(spec, *v); !checked.ok()) {
      return fail(arg_error(cmd, spec,
                            "参数 " + std::string(spec.key) + " 不对：应为" + expected_in_words(spec.kind) + "，没有执行。",
                            checked.error()));
    }
    // The value is moved out of the call, so the call's arguments must not be read again for this
    // key.
    args.set(spec.key, std::move(*v));
  }
  return args;
}

namespace {

// A successful reply resolves with its compact JSON, and an error rejects with the error's JSON.
void answer(Resolver& resolver, Reply reply) {
  if (reply.ok()) {
    resolver.resolve(to_compact(*reply));
  } else {
    resolver.reject(app_error_to_json(reply.error()));
  }
}

}  // namespace

namespace {

// The commands that read or change what belongs to the signed-in user: the user's
// folders and caches, the programs and startup items registered for the user, the stored
// key (which the AI test sends, as the analysis does). A copy of the program that runs as another account (a standard user elevated with
// an administrator's name and password) would act on that account's instead, and
// refuses them in words.
bool acts_on_user_profile(std::string_view name) {
  // A name here must match its table name byte for byte. A table command missing from this list is
  // never refused for another account.
  static constexpr std::string_view kNames[] = {
      "scan_cleanup",      "run_cleanup",       "scan_software",      "measure_software", "software_leftovers",
      "delete_leftovers",  "uninstall_software", "analyze_software",  "scan_startup",     "set_startup_state",
      "restore_startup_item", "save_ai",          "scan_large_files",   "delete_large_files", "scan_duplicates",
      "delete_duplicates",    "dismiss_uninstalled", "test_ai",
  };
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// A command that ended with an exception: words for the user, the exception's text beside.
AppError command_failure(std::string what) {
  return app_error_detailed("command_failed", "操作没有完成：程序内部出错了，请再试一次。", std::move(what));
}

AppError other_user_error() {
  return app_error("other_user",
                   "这个窗口是以你在管理员授权时输入的另一个账户运行的，它看到和改动的会是那个账户的文件和设置，"
                   "不是你的。请关掉这个窗口，用你自己的账户重新打开本程序。");
}

}  // namespace

// The table is built on first use and never changes afterwards. The pointer to an entry that
// dispatch_invoke hands to a spawned task therefore stays valid for the program's life.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// The search is linear and the first entry with an equal name wins.
bool dispatch_invoke(ShellHost& shell, Invoke& call) {
  const CommandSpec* cmd = nullptr;
  for (const auto& c : command_table()) {
    if (call.name == c.name) {
      cmd = &c;
      break;
    }
  }
  if (!cmd) return false;
  // The refusal comes before the state check and before any argument is read, so it answers even a
  // call with bad arguments.
  if (acts_on_user_profile(cmd->name) && platform::shell().runs_as_other_user()) {
    answer(*call.resolver, fail(other_user_error()));
    return true;
  }

  // A main command runs and is answered before dispatch_invoke returns. Its argument values are
  // moved out of `call`, but `call` itself stays with the caller.
  if (cmd->main) {
    auto state = shell.state();
    auto args = read_command_args(*cmd, call, state != nullptr);
    if (!args.ok()) {
      call.resolver->reject(app_error_to_json(args.error()));
      return true;
    }
    CommandContext ctx{state, &shell};
    // The placeholder is replaced on both paths, by the handler's reply or by the failure.
    Reply reply = not_available();
    try {
      reply = cmd->main(ctx, *args);
    } catch (const std::exception& e) {
      reply = fail(command_failure(e.what()));
    }
    answer(*call.resolver, std::move(reply));
    return true;
  }

  ShellHost* host = &shell;
  // The whole call, resolver included, is moved into the task so it can answer after
  // dispatch_invoke returns. The shell is captured as a raw pointer, so it must outlive the task.
  // The state is read when the task starts, not when the call arrives.
  shell.runtime().spawn([host, cmd, call = std::move(call)]() mutable -> asio::awaitable<void> {
    auto state = host->state();
    auto args = read_command_args(*cmd, call, state != nullptr);
    if (!args.ok()) {
      call.resolver->reject(app_error_to_json(args.error()));
      co_return;
    }
    CommandContext ctx{state, host};
    std::optional<Reply> reply;
    std::string failure;
    try {
      // The task path also catches exceptions that are not std::exception, giving the fixed text
      // below. When nothing was caught, `reply` holds the task's answer.
      reply.emplace(co_await cmd->task(ctx, std::move(args).value()));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "command ended abnormally";
    }
    // An empty `reply` means an exception ended the task, and it becomes "command_failed" carrying
    // the caught text.
    if (!reply) reply.emplace(fail(command_failure(failure)));
    answer(*call.resolver, std::move(*reply));
  });
  return true;
}

// Example: when the shell names "D:\\Data", dataDir becomes "D:\\Data\\velundra", and settingsPath
// becomes "D:\\Data\\velundra\\settings.json".
std::shared_ptr<AppState> build_app_state(ShellHost& shell) {
  // The current directory of the process stands for "." so that the data folder is
  // always an absolute path.
  std::string appData;
  const std::optional<std::string> named = shell.app_data_dir();
  if (named) {
    appData = *named;
  } else {
    appData = platform::system().current_directory();
  }
  auto state = std::make_shared<AppState>();
  state->appVersion = kAppVersion;
  state->httpClient = std::make_shared<AsyncHttpClient>("Velundra/" + state->appVersion);
  state->systemFolders = system_folders();
  // The cleanup rules are built from the folders before appDataDir is overwritten below, so they
  // see the value system_folders() returned.
  state->cleanupRules = build_cleanup_rules(state->systemFolders);
  state->dataDir = winpath::join(appData, "velundra");
  state->settingsPath = winpath::join(state->dataDir, "settings.json");
  // The folder the shell names is the data folder's own; without one only the data folder
  // itself is the program's (the current directory holds other things).
  state->systemFolders.appDataDir = named ? appData : state->dataDir;
  return state;
}

// The result of creating the folder is discarded. Commands that declare the state argument are
// refused "not_ready" until manage has run here.
void setup_app(ShellHost& shell) {
  auto state = build_app_state(shell);
  (void)platform::fs().create_dirs(state->dataDir);
  shell.manage(std::move(state));
}

}  // namespace velundra
