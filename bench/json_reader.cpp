// The strict JSON reader on an object of many keys: `velundra-cli read_settings` with a
// settings.json whose one unknown member holds KEYS keys (about 1 MiB at the default
// 95,000), beside `jq -e . FILE` and Python's json module reading the same file. The reader
// checks each key against the others of its object, so this shows that check costing the
// same per key however many came before.
//
//   bench_json_reader [KEYS] [WORKDIR]   (defaults: 95000 keys, /tmp/velundra-bench-json;
//                                         BENCH_ROUNDS, default 5)
#include <thread>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

const char* kMachineJson = R"({"environment": {"USERPROFILE": "C:\\Users\\demo",
  "APPDATA": "C:\\Users\\demo\\AppData\\Roaming", "SystemDrive": "C:", "SystemRoot": "C:\\Windows"}})";

}  // namespace

int main(int argc, char** argv) {
  const size_t keys = argc > 1 ? std::stoul(argv[1]) : 95000;
  const std::string work = fs::absolute(argc > 2 ? argv[2] : "/tmp/velundra-bench-json").string();
  const std::string machine = work + "/machine";
  const std::string dataDir = machine + "/drives/C/Users/demo/AppData/Roaming/com.velundra.cleaner/velundra";
  fs::create_directories(dataDir);
  bench::write_file(machine + "/machine.json", kMachineJson);
  std::string text = "{\"theme\":\"dark\",\"extra\":{";
  for (size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}}";
  const std::string settings = dataDir + "/settings.json";
  bench::write_file(settings, text);
  const std::string cli = bench::find_cli(argv[0]);
  const bench::Runs runs(work + "/runs");
  const int rounds = bench::rounds_from_env(5);
  std::printf("%s on %u cores; %zu keys, %zu bytes in %s\n", cli.c_str(), std::thread::hardware_concurrency(), keys,
              text.size(), settings.c_str());
  const std::vector<std::string> env = {"VELUNDRA_MACHINE=" + machine, "XDG_CONFIG_HOME=" + work + "/host-config"};
  std::vector<bench::Command> read = {
      runs.command("ours", {cli, "read_settings", "{}"}, env),
      runs.command("jq", {"jq", "-e", ".extra | length", settings}),
      runs.command("python3", {"python3", "-c", "import json,sys; print(len(json.load(open(sys.argv[1]))['extra']))",
                               settings}),
  };
  read[0].found = [out = read[0].out] {
    return bench::slurp(out).find("\"theme\":\"dark\"") != std::string::npos ? "read" : "not read (defaults)";
  };
  bench::add_before(read, cli);
  return bench::compare("settings.json of " + std::to_string(keys) + " keys", read, rounds) ? 0 : 1;
}
