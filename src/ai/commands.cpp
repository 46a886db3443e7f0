// The AI test and the software analysis: the local verdict of a program, explained by
// the AI when a signed-in user has it configured.
// GCC 12 reports asio's coroutine frames as freed by a mismatched operator delete when
// it inlines them at -O2; the frames are allocated and freed by the same pair of asio.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "ai/commands.hpp"
#include "account/signed_in.hpp"
#include "ai/completions.hpp"
#include "ai/explain.hpp"
#include "software/inventory.hpp"
#include "software/verdict.hpp"

namespace velundra::cmd {
namespace {

// The signed-in check may wait for the account service, so it runs on the blocking pool.
asio::awaitable<AppResult<Account>> check_signed_in(const CommandContext& ctx, const std::string& token) {
  std::shared_ptr<AppState> state = ctx.state;
  std::function<AppResult<Account>()> check = [state, token] { return require_account(*state, token); };
  co_return co_await run_blocking<Account>(ctx.runtime(), "command_failed", std::move(check));
}

}  // namespace

Task test_ai(CommandContext ctx, Args args) {
  AppState& state = ctx.app();
  AppResult<Account> account = co_await check_signed_in(ctx, args.text("token"));
  if (!account.ok()) co_return fail(std::move(account).error());

  // The switch is not looked at: the test runs while the AI is off.
  const SettingsFile settings = load_settings(state.settingsPath);
  if (!ai_config_from_settings(settings.ai).configured) {
    co_return err("ai_not_configured", "接口地址、模型名称或 API Key 还没填完整。");
  }
  std::optional<SoftwareEntry> entry;
  if (auto appId = args.opt_text("appId")) {
    AppResult<SoftwareEntry> found = find_software(state, *appId);
    if (!found.ok()) co_return fail(std::move(found).error());
    entry = std::move(found).value();
  } else {
    SoftwareInventory inventory = scan_software_cached(state, false);
    if (inventory.entries.empty()) co_return err("app_not_found", "没有可用于测试的软件。");
    entry = std::move(inventory.entries.front());
  }
  SoftwareAnalysis analysis = co_await request_ai_explanation(
      *state.httpClient, call_config_from_settings(settings.ai), local_verdict(*entry));
  json reply = json::object();
  reply["source"] = analysis.source;
  reply["error"] = or_null(analysis.aiError);
  co_return reply;
}

Task analyze_software(CommandContext ctx, Args args) {
  AppState& state = ctx.app();
  const std::string appId = args.text("appId");
  AppResult<SoftwareEntry> entry = find_software(state, appId);
  if (!entry.ok()) co_return fail(std::move(entry).error());
  SoftwareAnalysis analysis = local_verdict(*entry);
  analysis.appId = appId;

  // A given token is checked even when the AI is not wanted; its refusal only means
  // that nobody is signed in.
  bool signedIn = false;
  if (auto token = args.opt_text("token")) signedIn = (co_await check_signed_in(ctx, *token)).ok();

  std::optional<std::string> skipped;
  if (!args.flag("useAi")) {
    skipped = "not_requested";
  } else if (!signedIn) {
    skipped = "signin_required";
  } else if (std::optional<AiCallConfig> config = load_ai_config(state.settingsPath); !config) {
    skipped = "not_configured";
  } else {
    analysis = co_await request_ai_explanation(*state.httpClient, *config, std::move(analysis));
    skipped = analysis.aiError;
  }
  json body = software_analysis_json(analysis);
  // The key is there only when the AI step failed.
  if (!analysis.aiError) body.erase("aiError");
  // The AI's looser word, when it gave one: the page shows it as the AI's view.
  if (analysis.aiView) body["answer"]["aiView"] = *analysis.aiView;
  // What the AI says the program is, shown as the AI's beside the program's own answers.
  if (analysis.aiBelonging) body["answer"]["aiBelonging"] = *analysis.aiBelonging;
  if (analysis.aiPurpose) body["answer"]["aiPurpose"] = *analysis.aiPurpose;
  json reply = json::object();
  reply["ok"] = true;
  reply["analysis"] = std::move(body);
  reply["aiSkipped"] = or_null(skipped);
  co_return reply;
}

}  // namespace velundra::cmd
