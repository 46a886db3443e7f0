/*
 * Turns the thing a chat is about (an app, a file, a folder or a cleanup rule) into a chat
 * subject: a key made of the kind and either the id or a hash of it, plus a name to show.
 * cleanup_subject_facts fills a cleanup rule's fact sheet from the loaded rule list and the rule's
 * explanation, and format_subject_facts writes any fact sheet as labelled lines, with a fallback
 * text for each fact that is unset.
 */
#include "features/chat/subjects.hpp"

#include "apps.hpp"
#include "cleanup_explanations.hpp"
#include "digest.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "text.hpp"
#include "winpath.hpp"

namespace velundra {
namespace {

// The first 16 hex digits of the SHA-256 (64 bits), so a path never appears in the key, while
// equal path texts still give equal keys.
std::string digest16(const std::string& text) { return sha256_hex(text).substr(0, 16); }

}  // namespace

// Takes the last component after a lossy UTF-8 conversion; none for an empty, "." or ".."
// component, so the callers fall back to showing the whole id.
std::optional<std::string> path_last_name(const std::string& path) {
  std::string name = winpath::file_name(lossy_utf8(path));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

AppResult<ChatSubject> resolve_chat_subject(AppState& state, const std::string& kind, const std::string& id) {
  if (kind == "app") {
    VL_TRY(SoftwareEntry entry, find_software(state, id));
    return ChatSubject{"app:" + id, entry.name};
  }
  if (kind == "file") {
    // A file is only checked to be absolute, not to exist; the key hashes the id text exactly as
    // given.
    if (!winpath::is_absolute(id)) return err("bad_subject", "文件路径不合法。");
    return ChatSubject{"file:" + digest16(id), path_last_name(id).value_or(id)};
  }
  if (kind == "folder") {
    if (!winpath::is_absolute(id)) return err("bad_subject", "文件夹路径不合法。");
    // Unlike a file, a folder must exist and be a directory once links are followed.
    auto info = platform::fs().stat(id, /*follow_links=*/true);
    if (!info.ok() || !info->is_dir()) return err("bad_subject", "文件夹路径不合法。");
    // The "dir:" prefix makes the hash input differ from a file subject's for the same path text.
    return ChatSubject{"folder:" + digest16("dir:" + id), path_last_name(id).value_or(id)};
  }
  if (kind == "cleanup") {
    // The rule must still be in the loaded list, otherwise the user is asked to scan again; the
    // key uses the id unchanged.
    if (!find_cleanup_rule(state.cleanupRules, id)) {
      return err("rule_not_found", "这个清理项已经不存在了，请重新扫描。");
    }
    return ChatSubject{"cleanup:" + id, cleanup_rule_title(id)};
  }
  return err("bad_subject", "不认识的对话对象。");
}

SubjectFacts cleanup_subject_facts(const std::vector<CleanupRule>& rules, const std::string& ruleId) {
  const CleanupRule* rule = find_cleanup_rule(rules, ruleId);
  const CleanupExplanation ex = cleanup_rule_explanation(ruleId);
  SubjectFacts f;
  f.name = cleanup_rule_title(ruleId);
  // A rule that is not found gets false for both flags, so its label asks for confirmation and it
  // is not deletable.
  const bool needsClosed = rule && rule->needsAppClosed;
  const bool safe = rule && std::string_view(rule->risk) == "safe";
  f.lastUsedText = needsClosed ? "清理前需要先关掉对应的软件" : "不需要关掉任何软件";
  f.label = safe ? "可以清理" : "需要你确认后才清理";
  f.belonging = ex.what;
  f.purpose = ex.why;
  f.advice = ex.caution;
  // Any other group, and a missing rule's empty group, fall into the last category.
  const std::string group = rule ? rule->group : "";
  f.category = group == "developer" ? "开发工具缓存"
               : group == "browser" ? "浏览器缓存"
               : group == "recycle" ? "回收站"
                                    : "系统垃圾";
  f.deletable = safe;
  return f;
}

// Always the same ten lines in a fixed order, the last without a trailing newline; each optional
// fact gets its placeholder when unset.
std::string format_subject_facts(const SubjectFacts& f) {
  std::string out;
  out += "名称：" + f.name + "\n";
  out += "发布者：" + f.publisher.value_or("未知") + "\n";
  out += "版本：" + f.version.value_or("未知") + "\n";
  out += "类别：" + f.category.value_or("未归类") + "\n";
  out += "占用空间：" + f.sizeText.value_or("未知") + "\n";
  out += "最近使用：" + f.lastUsedText + "\n";
  out += std::string("当前是否运行：") + (f.running ? "是" : "否") + "\n";
  out += "它属于：" + f.belonging + "\n";
  out += "它的用途：" + f.purpose + "\n";
  out += "本地建议：" + f.advice;
  return out;
}

}  // namespace velundra
