// A child process for the vault tests: one vault operation (or a series)
// against whatever Secret Service its environment points at. libsecret keeps
// one service connection per process, so each bus setup needs its own process.
//
//   vault_probe load <service> <account>            -> "found:<secret>" | "missing"
//   vault_probe store <service> <account> <secret>  -> "ok"
//   vault_probe delete <service> <account>          -> "ok"
//   vault_probe cycle <service> <account> <secret> <rounds>
//       store, load (must match), delete, load (must be missing), repeated
//   vault_probe shared <service> <account> <secret> <rounds>
//       store, then load (must be found), repeated; others write the same entry
// A failure prints "error:<text>". The exit status is 0 unless the usage is wrong.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/vault.h"

namespace {

int say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  return 0;
}

std::string describe(const os::Result<os::VaultSecret>& r) {
  if (!r) return "error:" + r.error();
  return r->kind == os::VaultLoad::Found ? "found:" + r->secret : "missing";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string op = argv[1];
  os::VaultEntry entry{argv[2], argv[3]};
  if (op == "load") return say(describe(os::vault_load(entry)));
  if (op == "delete") {
    auto st = os::vault_delete(entry);
    return say(st ? "ok" : "error:" + st.error());
  }
  if (argc < 5) return 2;
  std::string secret = argv[4];
  if (op == "store") {
    auto st = os::vault_store(entry, secret);
    return say(st ? "ok" : "error:" + st.error());
  }
  if (argc < 6) return 2;
  int rounds = std::atoi(argv[5]);
  for (int i = 0; i < rounds; ++i) {
    if (auto st = os::vault_store(entry, secret); !st) return say("error:store: " + st.error());
    auto loaded = describe(os::vault_load(entry));
    if (op == "cycle") {
      if (loaded != "found:" + secret) return say("error:load after store gave " + loaded);
      if (auto st = os::vault_delete(entry); !st) return say("error:delete: " + st.error());
      auto gone = describe(os::vault_load(entry));
      if (gone != "missing") return say("error:load after delete gave " + gone);
    } else if (op == "shared") {
      if (loaded.rfind("found:", 0) != 0) return say("error:load after store gave " + loaded);
    } else {
      return 2;
    }
  }
  return say("ok");
}
