// The shell's child processes and its own end, whatever state it was started
// in: exit codes of children are read even when the parent left SIGCHLD
// ignored.
#include "e2e_support.h"

namespace e2e {
namespace {

const std::string PANEL_PATH = "/app/tolvane";
const std::string PANEL_QUERY = "?standalone=1&sv=1.0.0.10";

// Under an ignored SIGCHLD (which survives exec) the kernel would reap every
// child itself: "which spd-say" would report no exit code and the speech tool
// would never be found.
TEST(Children, ExitCodesArriveWhenTheParentIgnoredChildSignals) {
  TempDir bin;
  {
    std::FILE* f = std::fopen((bin / "spd-say").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("#!/bin/sh\nexit 0\n", f);
    std::fclose(f);
    ::chmod((bin / "spd-say").c_str(), 0700);
  }
  PanelServer server;
  ASSERT_TRUE(server.ok());
  server.page(PANEL_PATH, page_with("call('tts_available').then(function (r) { report('tts', r); });"));

  const char* path = std::getenv("PATH");
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  // The shell is started while this process ignores SIGCHLD, and inherits it.
  Shell shell({server.url(PANEL_PATH + PANEL_QUERY)},
              {{"LANG", "en_US.UTF-8"}, {"PATH", bin.path() + ":" + (path ? path : "/usr/bin:/bin")}});
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(shell.started());

  auto tts = server.wait_report_kind("tts", 30s);
  ASSERT_TRUE(tts) << shell.stderr_text();
  EXPECT_EQ(*tts, (Json{{"kind", "tts"}, {"ok", true}, {"value", true}}));
}

}  // namespace
}  // namespace e2e
