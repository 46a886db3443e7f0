// The duplicates on the demo machine, as its user meets them: each group keeps the user's
// own copy (not a program's cache, a crash dump or a Temp file), the one press takes only
// surplus copies on drive C outside the folders of programs and the system, those go to
// the recycle bin, and put back from there they form the same groups again.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "disk/duplicates.hpp"
#include "platform/posix/standin.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string kProfile = "C:\\Users\\demo";

class DemoDuplicates : public ::testing::Test {
 protected:
  void SetUp() override {
    demo = machine.root() + "/demo";
    const std::string cmd = "'" + std::string(VELUNDRA_SOURCE_DIR) + "/tools/make-demo-machine' '" + demo + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto standin = platform::standin::make_standin(demo);
    ASSERT_TRUE(standin.ok()) << standin.error();
    platform::install(std::move(standin).value());
    shell.setup();
  }
  json scan() {
    const auto a = shell.invoke("scan_duplicates");
    EXPECT_TRUE(a.ok) << a.text;
    return a.value();
  }
  std::string host(const std::string& windowsPath) const {
    std::string rel = windowsPath.substr(3);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return demo + "/drives/" + windowsPath.substr(0, 1) + "/" + rel;
  }
  // The kept path of the group that holds `path`.
  static std::string kept_with(const json& reply, const std::string& path) {
    for (const auto& g : reply["groups"]) {
      for (const auto& f : g["files"]) {
        if (f["path"] == path) return g["keepPath"];
      }
    }
    return "(no group)";
  }

  test::TempMachine machine;
  test::TestShell shell;
  std::string demo;
};

TEST_F(DemoDuplicates, ThePressTakesSurplusCopiesOnDriveCAndKeepsTheUsersOwn) {
  const json first = scan();
  // Where a group holds the user's copy, it is the one kept.
  const std::map<std::string, std::string> keptOf = {
      {kProfile + "\\Desktop\\年度报告.pdf", kProfile + "\\Documents\\年度报告.pdf"},
      {"D:\\备份\\照片\\西湖.jpg", kProfile + "\\Pictures\\旅行\\IMG_0001.jpg"},
      {"D:\\备份\\课程录像.mp4", kProfile + "\\Downloads\\课程录像.mp4"},
      {kProfile + "\\AppData\\Local\\Steam\\htmlcache\\data_0", kProfile + "\\Downloads\\安装包.exe"},
      {kProfile + "\\AppData\\Roaming\\Tencent\\WeChat\\All Users\\config.data",
       kProfile + "\\Downloads\\a\\b\\c\\d\\too-deep.part"},
      {kProfile + "\\AppData\\Local\\Temp\\7zS01B3\\setup.exe", kProfile + "\\Downloads\\report.pdf.download"},
      {kProfile + "\\AppData\\Roaming\\baidu\\BaiduNetdisk\\BaiduNetdisk.exe",
       kProfile + "\\Downloads\\driver.zip.crdownload"},
  };
  for (const auto& [copy, kept] : keptOf) EXPECT_EQ(kept_with(first, copy), kept) << copy;

  // What the one press ticks: the surplus copies on the system drive that are no program's.
  std::set<std::string> press;
  for (const auto& g : first["groups"]) {
    for (const auto& f : g["files"]) {
      if (!f["keep"].get<bool>() && f["onSystemDrive"].get<bool>() && !f["programFile"].get<bool>()) {
        press.insert(f["path"]);
      }
    }
  }
  EXPECT_EQ(press, (std::set<std::string>{
                       kProfile + "\\Desktop\\年度报告.pdf",
                       kProfile + "\\Downloads\\IMG_0001 (1).jpg",
                       kProfile + "\\Documents\\旧文件\\合同扫描件-副本.pdf",
                   }));
  // The package caches tools keep at the profile's top are theirs: no copy there is pressed.
  size_t toolCopies = 0;
  for (const auto& g : first["groups"]) {
    for (const auto& f : g["files"]) {
      const std::string path = f["path"];
      if (path.starts_with(kProfile + "\\.nuget\\") || path.starts_with(kProfile + "\\.gradle\\")) {
        EXPECT_TRUE(f["programFile"].get<bool>()) << path;
        ++toolCopies;
      }
    }
  }
  EXPECT_EQ(toolCopies, 2u);

  // To the recycle bin: each goes, the kept copies and the copies on D stay. (The demo's
  // bin holds some of the user's files already.)
  std::set<std::string> binBefore;
  for (const auto& entry : std::filesystem::directory_iterator(demo + "/trash/info")) binBefore.insert(entry.path());
  std::set<std::string> originalsBefore;
  const auto held = platform::shell().list_recycle_bin("C:\\");
  ASSERT_TRUE(held.has_value());
  for (const auto& item : *held) originalsBefore.insert(item.originalPath);
  json paths = json::array();
  for (const auto& p : press) paths.push_back(p);
  const auto d = shell.invoke("delete_duplicates", {{"scanId", first["scanId"]}, {"paths", paths}});
  ASSERT_TRUE(d.ok) << d.text;
  const json deleted = d.value();
  for (const auto& r : deleted["results"]) EXPECT_EQ(r["outcome"], "recycled") << r["path"];
  for (const auto& p : press) EXPECT_FALSE(std::filesystem::exists(host(p))) << p;
  for (const auto& [copy, kept] : keptOf) EXPECT_TRUE(std::filesystem::exists(host(kept))) << kept;
  for (const char* p : {"D:\\备份\\照片\\西湖.jpg", "D:\\备份\\课程录像.mp4", "D:\\备份\\文档\\年度报告.pdf"}) {
    EXPECT_TRUE(std::filesystem::exists(host(p))) << p;
  }
  // The cards that are left hold no copy the press takes.
  for (const auto& g : deleted["rescan"]["groups"]) {
    for (const auto& f : g["files"]) EXPECT_EQ(press.count(f["path"]), 0u) << f["path"];
  }

  // And back: each item of the bin says where it came from; put there again, the copies
  // form the groups of the first scan, with the same copies kept.
  const auto items = platform::shell().list_recycle_bin("C:\\");
  ASSERT_TRUE(items.has_value());
  std::set<std::string> inBin;
  for (const auto& item : *items) {
    if (originalsBefore.count(item.originalPath) == 0) inBin.insert(item.originalPath);
  }
  EXPECT_EQ(inBin, press);
  for (const auto& entry : std::filesystem::directory_iterator(demo + "/trash/info")) {
    if (binBefore.count(entry.path()) > 0) continue;
    std::ifstream in(entry.path());
    std::string line, original;
    while (std::getline(in, line)) {
      if (line.rfind("Path=", 0) == 0) original = line.substr(5);
    }
    const std::string name = entry.path().stem().string();
    std::string decoded;
    for (size_t i = 0; i < original.size(); ++i) {
      if (original[i] == '%' && i + 2 < original.size()) {
        decoded += static_cast<char>(std::stoi(original.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += original[i];
      }
    }
    std::filesystem::rename(demo + "/trash/files/" + name, decoded);
    std::filesystem::remove(entry.path());
  }
  const json again = scan();
  ASSERT_EQ(again["totalGroups"], first["totalGroups"]);
  for (const auto& g : first["groups"]) EXPECT_EQ(kept_with(again, g["files"][0]["path"]), g["keepPath"]);
}

}  // namespace
}  // namespace velundra
