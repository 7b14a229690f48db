// Shared by the framework's tests: a context that grants the test commands
// the way the shell's capability grants its own.
#pragma once

#include <string>
#include <vector>

#include "frame/core_commands.h"
#include "frame/frame.h"
#include "frame/testing/harness.h"

namespace frame_test {

inline const std::string kPanel = "https://app.moxel.ir/app/tolvane?standalone=1";

// Local pages and https://app.moxel.ir, in "main", "moxel-battle-*" and
// "private-*"; every framework command of the default sets, plus `extra`.
inline frame::Context test_context(const std::vector<std::string>& extra) {
  frame::Context ctx;
  ctx.product_name = "Moxel-tolvane";
  ctx.identifier = "io.moxel.desktop.tolvane";
  ctx.package = {"Moxel-tolvane", "1.0.0", "Moxel", "test"};
  std::vector<std::string> cmds = extra;
  for (const auto& p : frame::core_plugins()) {
    for (auto c : p.commands) cmds.push_back(frame::core_command_name(p.name, c));
  }
  frame::testing::grant(ctx, cmds,
                        {frame::CallOrigin::local(), frame::CallOrigin::remote("https://app.moxel.ir")},
                        {"main", "moxel-battle-*", "private-*"});
  return ctx;
}

}  // namespace frame_test
