#include "ai/subjects.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "ai/explain.hpp"
#include "app/app_state.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "cleanup/explanations.hpp"
#include "cleanup/rule_scan.hpp"
#include "platform/platform.hpp"
#include "software/inventory.hpp"
#include "software/owners.hpp"
#include "software/verdict.hpp"

namespace velundra {
namespace {

std::string digest16(const std::string& text) { return sha256_hex(text).substr(0, 16); }

}  // namespace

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
    if (!winpath::is_absolute(id)) return err("bad_subject", "文件路径不合法。");
    return ChatSubject{"file:" + digest16(id), path_last_name(id).value_or(id)};
  }
  if (kind == "folder") {
    if (!winpath::is_absolute(id)) return err("bad_subject", "文件夹路径不合法。");
    auto info = platform::fs().stat(id, /*follow_links=*/true);
    if (!info.ok() || !info->is_dir()) return err("bad_subject", "文件夹路径不合法。");
    return ChatSubject{"folder:" + digest16("dir:" + id), path_last_name(id).value_or(id)};
  }
  if (kind == "cleanup") {
    if (!find_cleanup_rule(state.cleanupRules, id)) {
      return err("rule_not_found", "这个清理项已经不存在了，请重新扫描。");
    }
    return ChatSubject{"cleanup:" + id, cleanup_rule_title(id)};
  }
  return err("bad_subject", "不认识的对话对象。");
}

SubjectFacts cleanup_subject_facts(const std::vector<CleanupRule>& rules, const std::string& ruleId,
                                   std::optional<uint64_t> measuredBytes) {
  const CleanupRule* rule = find_cleanup_rule(rules, ruleId);
  const CleanupExplanation ex = cleanup_rule_explanation(ruleId);
  SubjectFacts f;
  f.name = cleanup_rule_title(ruleId);
  const bool needsClosed = rule && rule->needsAppClosed;
  const bool safe = rule && std::string_view(rule->risk) == "safe";
  f.lastUsedText = needsClosed ? "需要先关掉对应的软件" : "不需要关掉任何软件";
  // The row's badge: a safe item may go, any other asks the user to confirm it first.
  f.label = safe ? "可以删" : "需要确认";
  f.stance = safe ? Stance::MayGo : Stance::Confirm;
  f.belonging = ex.what;
  f.purpose = ex.why;
  f.advice = ex.caution;
  const std::string group = rule ? rule->group : "";
  f.category = group == "developer" ? "开发工具缓存"
               : group == "browser" ? "浏览器缓存"
               : group == "recycle" ? "回收站"
                                    : "系统垃圾";
  if (measuredBytes) f.sizeText = format_size(*measuredBytes);
  f.noun = "清理项";
  f.what = *f.category;
  return f;
}

std::string format_subject_facts(const SubjectFacts& f) {
  std::string out;
  out += "名称：" + f.name + "\n";
  if (f.noun == "清理项") {
    out += "类别：" + f.category.value_or("未归类") + "\n";
    out += "占用空间：" + f.sizeText.value_or("未知") + "\n";
    if (f.shownReason) out += "页面上的说明：" + *f.shownReason + "\n";
    out += "清理前：" + f.lastUsedText + "\n";
    out += "它是什么：" + f.belonging + "\n";
    out += "它的用途：" + f.purpose + "\n";
    out += "本地建议：" + f.advice;
    return out;
  }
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

namespace velundra {
namespace {

// The stance of a label the views show beside a file or folder.
Stance stance_of_label(std::string_view label) {
  if (label == "可以删") return Stance::MayGo;
  if (label == "确认后删") return Stance::Confirm;
  if (label == "自己判断" || label == "需要你自己确认") return Stance::UserDecides;
  return Stance::Keep;
}

// The local facts of a file or folder, which differ only in a few texts.
SubjectFacts path_facts(AppState& state, const std::string& path, bool folder, std::optional<uint64_t> measuredBytes) {
  const std::optional<FileAge> age = file_age(path);
  const std::shared_ptr<const ProgramMap> map = program_map(state);
  const CleanedPlaces cleaned = cleaned_places(state.cleanupRules);
  const PathArea area = classify_path_area(path, folder, state.systemFolders, map.get(), &cleaned);
  SubjectFacts f;
  f.noun = folder ? "文件夹" : "文件";
  f.what = f.noun;
  f.name = path_last_name(path).value_or(folder ? path : std::string());
  if (age && age->days) {
    f.lastUsedText = folder ? "最近 " + std::to_string(*age->days) + " 天内有文件被改动"
                            : "最后修改于 " + std::to_string(*age->days) + " 天前";
  } else {
    f.lastUsedText = folder ? "改动时间未知" : "修改时间未知";
  }
  // "自己判断" leaves the decision to the user, which the conclusion says in the user's words.
  f.stance = stance_of_label(area.label);
  f.label = area.label == "自己判断" ? "由你决定" : area.label;
  f.belonging = "位于 " + winpath::parent(lossy_utf8(path));
  f.purpose = area.text;
  f.advice = folder ? "如果要清理，请到「大文件」或「C 盘清理」里操作；这个页面只负责看清楚。"
                    : "要不要删由你决定。Velundra不读取文件内容，只根据名字、位置、大小和修改时间判断。";
  f.category = folder ? "文件夹" : "个人文件";
  if (measuredBytes) {
    f.sizeText = format_size(*measuredBytes);
  } else if (age && !folder) {
    f.sizeText = format_size(age->sizeBytes);
  }
  return f;
}

}  // namespace

AppResult<SubjectFacts> app_subject_facts(AppState& state, const std::string& appId) {
  VL_TRY(SoftwareEntry entry, find_software(state, appId));
  const SoftwareAnalysis a = local_verdict(entry);
  SubjectFacts f;
  f.name = a.evidence.name;
  f.publisher = a.evidence.publisher;
  f.version = a.evidence.version;
  f.category = a.evidence.category;
  if (a.evidence.sizeBytes) f.sizeText = format_size(*a.evidence.sizeBytes);
  f.running = a.evidence.running;
  f.lastUsedText = a.answer.lastUsedText;
  f.label = a.answer.verdict;
  f.stance = a.answer.deletable ? Stance::MayGo : Stance::Keep;
  f.belonging = a.answer.belonging;
  f.purpose = a.answer.purpose;
  f.advice = a.answer.advice;
  const std::string& kind = a.evidence.systemKind;
  f.what = a.evidence.category ? *a.evidence.category
           : kind == "driver"  ? "驱动程序"
           : kind == "runtime" ? "运行库"
           : kind == "system"  ? "系统组件"
                               : "软件";
  return f;
}

void apply_shown_advice(SubjectFacts& facts, const std::string& label, const std::string& reason) {
  static constexpr std::array<std::string_view, 5> kShown = {"可以删", "确认后删", "自己判断", "需要你自己确认", "不要删"};
  if (std::find(kShown.begin(), kShown.end(), label) == kShown.end()) return;
  if (facts.label == "不要删") return;
  facts.stance = stance_of_label(label);
  facts.label = label == "自己判断" ? "由你决定" : label;
  if (!is_blank(reason)) facts.purpose = reason;
}

void apply_shown_verdict(SubjectFacts& facts, const std::string& label) {
  // Only the keep that the AI's analysis may have added: the chat never hears a looser one.
  if (label != "不建议删除" || facts.stance == Stance::Keep) return;
  facts.stance = Stance::Keep;
  facts.label = label;
  facts.advice = kKeepAdvice;
}

SubjectFacts file_subject_facts(AppState& state, const std::string& path, std::optional<uint64_t> measuredBytes) {
  return path_facts(state, path, false, measuredBytes);
}

SubjectFacts folder_subject_facts(AppState& state, const std::string& path, std::optional<uint64_t> measuredBytes) {
  return path_facts(state, path, true, measuredBytes);
}

AppResult<SubjectFacts> subject_facts(AppState& state, const std::string& kind, const std::string& id,
                                      std::optional<uint64_t> measuredBytes) {
  if (kind == "app") return app_subject_facts(state, id);
  if (kind == "file") return file_subject_facts(state, id, measuredBytes);
  if (kind == "folder") return folder_subject_facts(state, id, measuredBytes);
  return cleanup_subject_facts(state.cleanupRules, id, measuredBytes);
}

AppResult<SubjectFacts> shown_subject_facts(AppState& state, const std::string& kind, const std::string& id,
                                            std::optional<uint64_t> measuredBytes,
                                            const std::optional<std::string>& shownLabel, const std::string& shownReason) {
  VL_TRY(SubjectFacts facts, subject_facts(state, kind, id, measuredBytes));
  if (shownLabel && (kind == "file" || kind == "folder")) apply_shown_advice(facts, *shownLabel, shownReason);
  if (shownLabel && kind == "app") apply_shown_verdict(facts, *shownLabel);
  // A cleanup item's conclusion is its rule's; the page gives the explanation its row shows.
  if (kind == "cleanup" && !is_blank(shownReason)) facts.shownReason = shownReason;
  return facts;
}

json conclusion_json(const SubjectFacts& facts) {
  const char* stance = facts.stance == Stance::Keep          ? "keep"
                       : facts.stance == Stance::UserDecides ? "userDecides"
                       : facts.stance == Stance::Confirm     ? "confirm"
                                                             : "mayGo";
  json o = json::object();
  o["label"] = facts.label;
  o["what"] = facts.what;
  o["stance"] = stance;
  return o;
}

}  // namespace velundra
