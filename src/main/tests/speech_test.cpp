// Text to speech against fake "which" and "spd-say" programs first on PATH,
// which record every command line they get.
#include "main/speech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/testing/harness.h"
#include "main/dispatch.h"
#include "os/system.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using frame::Json;
using Argv = std::vector<std::string>;

// One row per command under test. SetUp walks the table twice, once to grant the names and once to
// find the body for a call, so a new row is both allowed and served.
struct Served {
  const char* name;
  shell::CommandBody body;
};

constexpr Served SERVED[] = {
    {"tts_available", shell::tts_available},
    {"tts_speak", shell::tts_speak},
    {"tts_stop", shell::tts_stop},
};

// Repeats the bytes of `part`, so the result holds n characters whatever their encoded length: 400
// copies of a two-byte Persian letter make 400 characters in 800 bytes.
std::string repeat(const std::string& part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

class Speech : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    // Each fake records into a directory of its own name. Both must exist before a fake runs,
    // because the script moves its record there, and before runs() looks, because
    // directory_iterator throws on a missing directory.
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "which");
    fs::create_directories(root_ / "spd-say");
    // Kept as an optional so that TearDown can tell an unset PATH from an empty one and put back
    // exactly that state.
    saved_path_ = os::env_var("PATH");
    // The fakes come first; the rest keeps sh, mktemp, date and mv reachable.
    os::set_env_var("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");

    frame::Context ctx;
    std::vector<std::string> names;
    for (const Served& s : SERVED) names.push_back(s.name);
    frame::testing::grant(ctx, names, {frame::CallOrigin::remote("https://app.moxel.ir")}, {"*"});
    frame::InvokeHandler handler = [](frame::Invoke invoke) {
      for (const Served& s : SERVED) {
        if (invoke.command() != s.name) continue;
        // All three run in place on the event loop.
        shell::run_command(std::move(invoke), shell::CommandRun::Sync, s.body);
        return true;
      }
      return false;
    };
    h_.emplace(frame::AppSpec{ctx, handler, nullptr});
    ASSERT_TRUE(h_->started()) << h_->started().error();
    ASSERT_TRUE(h_->create_window("main", "https://app.moxel.ir/app/tolvane"));
  }

  void TearDown() override {
    if (h_) {
      EXPECT_FALSE(h_->answered_twice());
    }
    // The harness goes first, while PATH still points at the fakes, so nothing it does while
    // shutting down can reach a real speech program.
    h_.reset();
    if (saved_path_) {
      os::set_env_var("PATH", *saved_path_);
    } else {
      os::unset_env_var("PATH");
    }
  }

  // A fake program that records its arguments (NUL-separated) as one file
  // per run, named by the time it ran, and exits with `code`.
  void fake(const std::string& name, int code = 0) {
    const fs::path log = root_ / name;
    const fs::path file = root_ / "bin" / name;
    // The record is written under a hidden temporary name and then renamed within the same
    // directory, so a reader sees either no record or a complete one. printf ends each argument
    // with a NUL, which keeps spaces, newlines and empty arguments intact. The process id in the
    // final name keeps two runs at the same instant apart.
    std::ofstream(file) << "#!/bin/sh\n"
                        << "t=$(mktemp '" << log.string() << "/.run.XXXXXX')\n"
                        << "printf '%s\\0' \"$@\" > \"$t\"\n"
                        << "mv \"$t\" '" << log.string() << "'/$(date +%s%N)-$$\n"
                        << "exit " << code << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  void remove_fake(const std::string& name) { fs::remove(root_ / "bin" / name); }

  // Every recorded run of `name`, oldest first.
  std::vector<Argv> runs(const std::string& name) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root_ / name)) {
      // Names starting with a dot are records still being written; counting them would let
      // take_runs() return before the arguments are there.
      if (e.path().filename().string()[0] != '.') files.push_back(e.path());
    }
    // The names start with nanoseconds since the epoch, all with the same number of digits, so
    // sorting them as text sorts them by time.
    std::sort(files.begin(), files.end());
    std::vector<Argv> out;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      Argv argv;
      // Every argument is terminated rather than merely separated, so an empty one still yields an
      // entry: `-l`, NUL, NUL reads back as "-l" and "".
      for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
      out.push_back(argv);
    }
    return out;
  }

  // Waits until `name` ran `count` times (the speaking run is not waited for
  // by the shell), then takes the records away.
  std::vector<Argv> take_runs(const std::string& name, std::size_t count) {
    // The wait is bounded. After ten seconds the records found so far are returned and the
    // caller's comparison fails, instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runs(name).size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<Argv> out = runs(name);
    // Emptying the directory makes the next call count from zero, which lets one test check many
    // speeches in a row.
    for (const auto& e : fs::directory_iterator(root_ / name)) fs::remove(e.path());
    return out;
  }

  frame::testing::Answer speak(Json args) { return h_->invoke("tts_speak", std::move(args)); }

  // One speech: the cancel run first, then the speaking run.
  std::vector<Argv> spoken(Json args) {
    auto a = speak(std::move(args));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
    return take_runs("spd-say", 2);
  }

  test_support::TempDir temp_;  // removed with all in it after TearDown
  fs::path root_;
  std::optional<std::string> saved_path_;
  std::optional<frame::testing::Harness> h_;
};

TEST_F(Speech, FindsTheToolWithWhich) {
  fake("which", 0);
  EXPECT_EQ(shell::find_speech_tool(), "spd-say");
  EXPECT_EQ(take_runs("which", 1), std::vector<Argv>{{"spd-say"}});
  fake("which", 1);
  EXPECT_EQ(shell::find_speech_tool(), std::nullopt);
  remove_fake("which");
  // The system directories are dropped from PATH here, since a real "which" there would otherwise
  // answer in place of the removed fake.
  os::set_env_var("PATH", (root_ / "bin").string());  // no "which" at all
  EXPECT_EQ(shell::find_speech_tool(), std::nullopt);
}

TEST_F(Speech, RateTable) {
  fake("which");
  fake("spd-say");
  struct Case {
    Json rate;
    std::string expected;
  };
  // The expected values fit (rate - 1) * 100, rounded and held within -90 to 100: 1.234 gives 23.4
  // and so 23, 2.5 gives 150 and so 100, 0.05 gives -95 and so -90. A null rate counts as 1.0, the
  // same as a missing one.
  const std::vector<Case> cases = {
      {0, "-90"},  {-3, "-90"},  {0.05, "-90"}, {2.5, "100"}, {1e300, "100"}, {1.5, "50"},
      {1.0, "0"},  {0.5, "-50"}, {1.234, "23"}, {1.235, "24"}, {nullptr, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate.dump());
    auto got = spoken({{"text", "salam"}, {"rate", c.rate}});
    EXPECT_EQ(got, (std::vector<Argv>{{"-C"}, {"-r", c.expected, "--", "salam"}}));
  }
  EXPECT_EQ(spoken({{"text", "salam"}}), (std::vector<Argv>{{"-C"}, {"-r", "0", "--", "salam"}}));
}

TEST_F(Speech, LanguageTable) {
  fake("which");
  fake("spd-say");
  struct Case {
    std::string lang;
    std::string expected;
  };
  // What is passed on is the part before the first "-" or "_". For "-x" that part is empty, and
  // `-l` is still given with an empty value; a null language, checked below, leaves `-l` out
  // altogether.
  const std::vector<Case> cases = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"-x", ""}, {"de", "de"}, {"", ""}, {"zh_Hant-TW", "zh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    auto got = spoken({{"text", "salam"}, {"lang", c.lang}, {"rate", 1.5}});
    EXPECT_EQ(got, (std::vector<Argv>{{"-C"}, {"-r", "50", "-l", c.expected, "--", "salam"}}));
  }
  EXPECT_EQ(spoken({{"text", "salam"}, {"lang", nullptr}}),
            (std::vector<Argv>{{"-C"}, {"-r", "0", "--", "salam"}}));
}

TEST_F(Speech, TheTextIsCutByCharactersAndNeverReadAsAnOption) {
  fake("which");
  fake("spd-say");
  // With one more letter the text is 401 characters but 802 bytes, so a cut by bytes would keep
  // just half of the expected text.
  const std::string persian_400 = repeat("س", 400);
  EXPECT_EQ(spoken({{"text", persian_400 + "ت"}}).back().back(), persian_400);
  // The emoji is the 400th character and must survive whole. It takes four bytes in UTF-8 and two
  // units in UTF-16, so a limit counted in either would drop or split it.
  const std::string mixed = repeat("a", 399) + "😀";
  EXPECT_EQ(spoken({{"text", mixed + "b"}}).back().back(), mixed);
  EXPECT_EQ(spoken({{"text", "  hi\n"}}).back().back(), "  hi\n");
  EXPECT_EQ(spoken({{"text", "-C --rate 100"}}),
            (std::vector<Argv>{{"-C"}, {"-r", "0", "--", "-C --rate 100"}}));
}

TEST_F(Speech, BlankTextsRunNothing) {
  fake("which");
  fake("spd-say");
  // The last text is made of Unicode blanks beyond ASCII. The zero-width space used at the end of
  // this test is not one of them, so a text holding it is spoken.
  for (const std::string text : {"", " ", "\t\n\r", "\u00A0\u2003\u3000\u2029 "}) {
    SCOPED_TRACE(text);
    auto a = speak({{"text", text}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, nullptr);
  }
  // Past the cut, only blanks are left: nothing to say either.
  ASSERT_TRUE(speak({{"text", repeat(" ", 400) + "x"}}).ok);
  // A later speech brings exactly its own two runs, so none came before it.
  EXPECT_EQ(spoken({{"text", "\u200Bx"}}), (std::vector<Argv>{{"-C"}, {"-r", "0", "--", "\u200Bx"}}));
}

TEST_F(Speech, BadArgumentsRunNothing) {
  fake("which");
  fake("spd-say");
  struct Case {
    Json args;
    std::string arg;
  };
  const std::vector<Case> cases = {
      {Json::object(), "text"},
      {{{"text", nullptr}}, "text"},
      {{{"text", 5}}, "text"},
      {{{"text", "x"}, {"rate", "fast"}}, "rate"},
      {{{"text", "x"}, {"lang", 7}}, "lang"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = speak(c.args);
    EXPECT_FALSE(a.ok);
    // An empty reason leaves just the part of the message that names the command and the argument,
    // so the comparison doesn't depend on the wording that follows.
    const std::string prefix = frame::invalid_arg_text("tts_speak", c.arg, "");
    EXPECT_EQ(a.error.substr(0, prefix.size()), prefix);
  }
  // "which" has no record either: the arguments are read before the tool is looked for.
  EXPECT_TRUE(runs("which").empty());
  EXPECT_TRUE(runs("spd-say").empty());
}

TEST_F(Speech, StopCancelsWhenTheToolExists) {
  fake("which");
  fake("spd-say", 1);  // its failure is ignored
  auto a = h_->invoke("tts_stop");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  // The record is read without waiting, so this also requires tts_stop to answer after the cancel
  // run has finished, unlike the speaking run.
  EXPECT_EQ(runs("spd-say"), std::vector<Argv>{{"-C"}});
}

TEST_F(Speech, WithoutAToolSpeakRefusesAndStopDoesNothing) {
  fake("which", 1);
  fake("spd-say");
  auto a = speak({{"text", "salam"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "no tts backend");
  auto stop = h_->invoke("tts_stop");
  ASSERT_TRUE(stop.ok) << stop.error;
  EXPECT_EQ(stop.value, nullptr);
  EXPECT_EQ(take_runs("which", 2).size(), 2u);  // probed on every call
  EXPECT_TRUE(runs("spd-say").empty());
}

TEST_F(Speech, AToolThatCannotStartAnswersTheSystemText) {
  fake("which");  // claims the tool exists; there is none on PATH
  auto a = speak({{"text", "salam"}});
  EXPECT_FALSE(a.ok);
  // The lookup succeeded, so the answer is the system's own text for a missing program and not "no
  // tts backend".
  EXPECT_EQ(a.error, os::error_text(ENOENT));
}

// The cache lives for the whole process, so this is the only test that asks.
TEST_F(Speech, AvailableKeepsItsFirstAnswer) {
  fake("which", 1);
  for (int i = 0; i < 2; ++i) {
    auto a = h_->invoke("tts_available");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, false);
  }
  // From here a fresh probe would find the tool. The answer must stay false, and the single
  // "which" record at the end shows that none of the later calls probed again.
  fake("which", 0);
  fake("spd-say");
  auto later = h_->invoke("tts_available");
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(later.value, false);
  EXPECT_EQ(runs("which"), std::vector<Argv>{{"spd-say"}});
}

}  // namespace
