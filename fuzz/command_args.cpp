// The dispatcher's argument reader: the first byte picks a command of the table, the rest
// is the call's arguments as the page would send them. Whatever the reader accepts, the
// command's own accessors must be able to read, each argument as its kind.
#include "commands.hpp"
#include "fuzz_platform.hpp"

using namespace velundra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& table = command_table();
  const CommandSpec& cmd = table[data[0] % table.size()];
  auto parsed = parse_json_strict(fuzz::take_input(data + 1, size - 1));
  if (!parsed.ok()) return 0;
  Invoke call;
  call.name = cmd.name;
  call.args = std::move(parsed).value();
  auto args = read_command_args(cmd, call, true);
  if (!args.ok()) {
    if (args.error().code != "invalid_args" || args.error().detail.rfind("invalid args `", 0) != 0) {
      fuzz::broken("a rejection without the argument's text");
    }
    return 0;
  }
  for (const ArgSpec& spec : cmd.args) {
    const std::string key = spec.key;
    switch (spec.kind) {
      case ArgKind::Text:
        (void)args->text(key);
        break;
      case ArgKind::OptText:
        (void)args->opt_text(key);
        break;
      case ArgKind::Flag:
        (void)args->flag(key);
        break;
      case ArgKind::OptFlag:
        (void)args->opt_flag(key);
        break;
      case ArgKind::Count:
        (void)args->count(key);
        break;
      case ArgKind::OptCount:
        (void)args->opt_count(key);
        break;
      case ArgKind::TextList:
        (void)args->text_list(key);
        break;
      case ArgKind::OptTextList:
        (void)args->opt_text_list(key);
        break;
      case ArgKind::Any:
      case ArgKind::Record:
        (void)to_compact(args->value(key));
        break;
      case ArgKind::State:
        break;
    }
  }
  return 0;
}
