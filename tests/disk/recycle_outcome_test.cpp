// The outcome the page shows for each answer of the shell's recycle: the shell's own
// failures (an HRESULT that carries no Windows error number) are named, never a bare
// negative number.
#include <gtest/gtest.h>

#include "disk/large_files.hpp"
#include "support/fakes.hpp"

namespace velundra {
namespace {

// A shell whose recycle answer the test sets before each call. Its other members give fixed
// answers: execute 33, a failed query of -1, an empty of -1, no admin and no roaming folder. Only
// move_to_recycle_bin takes part in the cases below.
class AnsweringShell : public platform::Shell {
 public:
  // The outcome that the next move_to_recycle_bin returns. The loop overwrites it for each case.
  platform::RecycleOutcome answer;
  int64_t execute(const std::string&, const std::string&, const std::optional<std::string>&) override { return 33; }
  platform::RecycleOutcome move_to_recycle_bin(const std::string&) override { return answer; }
  Result<platform::RecycleBinInfo, int32_t> query_recycle_bin(const std::string&) override { return fail(-1); }
  int32_t empty_recycle_bin(const std::string&) override { return -1; }
  bool is_user_admin() override { return false; }
  std::optional<std::string> roaming_app_data() override { return std::nullopt; }
};

TEST(RecycleOutcome, EachAnswerOfTheShellHasAnOutcomeInWords) {
  test::PlatformOverride o;
  auto shell = std::make_shared<AnsweringShell>();
  o.edit().shell = shell;
  struct Case {
    const char* what;
    platform::RecycleOutcome answer;
    std::optional<std::string> outcome;
  };
  // Builds one shell answer from its four fields, so each case row shows only which flag or code
  // it sets.
  auto with = [](bool recycled, bool aborted, bool unavailable, uint32_t code) {
    platform::RecycleOutcome r;
    r.recycled = recycled;
    r.aborted = aborted;
    r.unavailable = unavailable;
    r.errorCode = code;
    return r;
  };
  // Each row pairs a shell answer with what move_to_recycle_bin should give. A recycle that went
  // through gives nullopt, with no outcome. An abort or an unusable bin gets its own word. The
  // named HRESULTs map to unavailable or failed. Two Windows numbers map to their own words, and
  // any other number becomes "shell_" plus the number, 0 included.
  const Case cases[] = {
      {"recycled", with(true, false, false, 0), std::nullopt},
      {"aborted", with(false, true, false, 0), "cancelled"},
      {"the bin cannot take it", with(false, false, true, 0), "recycle_unavailable"},
      {"E_NOTIMPL: the shell cannot recycle", with(false, false, false, 0x80004001u), "recycle_unavailable"},
      {"class not registered", with(false, false, false, 0x80040154u), "recycle_unavailable"},
      {"E_FAIL", with(false, false, false, 0x80004005u), "recycle_failed"},
      {"E_UNEXPECTED", with(false, false, false, 0x8000FFFFu), "recycle_failed"},
      {"a Windows error number", with(false, false, false, 32), "shell_32"},
      {"a link on the way (ERROR_CANT_ACCESS_FILE)", with(false, false, false, 1920), "link_in_path"},
      {"a name that reads as a sibling's (ERROR_INVALID_NAME)", with(false, false, false, 123), "ambiguous_name"},
      {"nothing said", with(false, false, false, 0), "shell_0"},
  };
  // The same shell object serves every case, so each answer is set just before its call and no
  // case leaks into the next.
  for (const Case& c : cases) {
    shell->answer = c.answer;
    EXPECT_EQ(move_to_recycle_bin("C:\\Users\\demo\\big.iso"), c.outcome) << c.what;
  }
}

}  // namespace
}  // namespace velundra
