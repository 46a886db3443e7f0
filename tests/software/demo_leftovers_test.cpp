// Leftovers on the demo machine, where programs of one vendor share its folders and the
// system keeps its own vendor folders: no folder is offered to two programs, no program
// is offered a vendor folder another installed program still uses, and a deletion takes
// nothing the program's search does not offer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "software/leftovers.hpp"
#include "base/winpath.hpp"
#include "platform/posix/standin.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

const std::string kLocal = "C:\\Users\\demo\\AppData\\Local";
const std::string kRoaming = "C:\\Users\\demo\\AppData\\Roaming";

class DemoLeftovers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string demo = machine.root() + "/demo";
    const std::string cmd = "'" VELUNDRA_PYTHON "' '" + std::string(VELUNDRA_SOURCE_DIR) + "/tools/make-demo-machine' '" +
                            demo + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto standin = platform::standin::make_standin(demo);
    ASSERT_TRUE(standin.ok()) << standin.error();
    platform::install(std::move(standin).value());
    host = machine.root() + "/demo/drives/C";
    // What every Windows machine holds besides: the packaged applications' data and the
    // machine's key store.
    for (const char* file : {"Users/demo/AppData/Local/Packages/Microsoft.WindowsCalculator_8wekyb3d8bbwe/Settings/s.dat",
                             "ProgramData/Microsoft/Crypto/RSA/MachineKeys/key"}) {
      std::filesystem::create_directories(std::filesystem::path(host + "/" + file).parent_path());
      std::ofstream(host + "/" + file) << "keep";
    }
    shell.setup();
    const auto scan = shell.invoke("scan_software", {{"force", true}});
    ASSERT_TRUE(scan.ok) << scan.text;
    const json reply = scan.value();
    for (const auto& app : reply["apps"]) ids[app["name"]] = app["id"];
  }

  json call(const std::string& name, const json& args) {
    const auto a = shell.invoke(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.text;
    return a.value();
  }
  std::vector<std::string> leftovers(const std::string& name) {
    std::vector<std::string> out;
    const json reply = call("software_leftovers", {{"appId", ids.at(name)}});
    for (const auto& c : reply["candidates"]) out.push_back(c["path"]);
    return out;
  }
  bool on_disk(const std::string& windowsPath) const {
    std::string rel = windowsPath.substr(3);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return std::filesystem::exists(host + "/" + rel);
  }

  test::TempMachine machine;
  test::TestShell shell;
  std::string host;
  std::map<std::string, std::string> ids;
};

TEST_F(DemoLeftovers, EveryFolderIsOfferedToOneProgramAtMost) {
  std::map<std::string, std::string> owner;
  for (const auto& [name, id] : ids) {
    for (const std::string& path : leftovers(name)) {
      const auto [it, fresh] = owner.emplace(winpath::path_key(path), name);
      EXPECT_TRUE(fresh) << path << " is offered to " << it->second << " and to " << name;
    }
  }
  for (const std::string& vendor : {kRoaming + "\\Tencent", kLocal + "\\Tencent"}) {
    EXPECT_TRUE(on_disk(vendor)) << vendor;
    EXPECT_EQ(owner.count(winpath::path_key(vendor)), 0u) << vendor << " holds 微信's and QQ 浏览器's data";
  }
  // The publisher of 钉钉 is a "Network Technology" company: that makes no keyword, and
  // the folders of 迅雷 stay 迅雷's.
  EXPECT_EQ(leftovers("钉钉"), std::vector<std::string>{});
  const std::set<std::string> thunder = {"C:\\ProgramData\\Thunder Network", kLocal + "\\Thunder Network"};
  const std::vector<std::string> found = leftovers("迅雷");
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), thunder);
  for (const char* name : {"企业微信", "微信"}) {
    for (const std::string& path : leftovers(name)) {
      EXPECT_FALSE(winpath::is_strictly_inside(kRoaming + "\\Tencent\\WeChat", path)) << name << " " << path;
    }
  }
}

TEST_F(DemoLeftovers, ADeletionTakesOnlyWhatTheSearchOffers) {
  const std::vector<std::string> system = {"C:\\ProgramData\\Microsoft", kLocal + "\\Microsoft",
                                           kRoaming + "\\Microsoft", kLocal + "\\Packages"};
  const json unknown = shell.invoke("delete_leftovers", {{"appId", "x"}, {"paths", {"C:\\ProgramData\\Microsoft"}}}).value();
  EXPECT_EQ(unknown["code"], "app_not_found");
  std::vector<std::string> requested = system;
  requested.insert(requested.end(), {kRoaming + "\\Tencent", kLocal + "\\Tencent", kRoaming + "\\Tencent\\WeChat",
                                     "C:\\ProgramData\\Thunder Network", kLocal + "\\Thunder Network"});
  // 微信's own data (Roaming\Tencent\WeChat, named by its install folder) is its own to offer.
  const std::vector<std::string> wechat = leftovers("微信");
  EXPECT_NE(std::find(wechat.begin(), wechat.end(), kRoaming + "\\Tencent\\WeChat"), wechat.end());
  for (const char* name : {"企业微信", "钉钉", "Google Chrome"}) {
    (void)leftovers(name);  // what the user was shown
    const json reply = call("delete_leftovers", {{"appId", ids.at(name)}, {"paths", requested}});
    ASSERT_EQ(reply["results"].size(), requested.size());
    for (size_t i = 0; i < requested.size(); ++i) {
      const json& r = reply["results"][i];
      // The roaming Microsoft folder holds the Start Menu, which decides first.
      const std::string want = i >= system.size() ? "not_a_leftover" : i == 2 ? "protects_child" : "protected_root";
      EXPECT_EQ(r["code"], want) << name << " " << requested[i];
    }
  }
  for (const std::string& path : requested) EXPECT_TRUE(on_disk(path)) << path;
  EXPECT_TRUE(on_disk("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\打印助手.lnk"));
  EXPECT_TRUE(on_disk("C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys\\key"));
}

}  // namespace
}  // namespace velundra
