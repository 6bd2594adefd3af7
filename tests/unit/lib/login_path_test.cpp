/*
 * Checks how PATH is taken from the user's login shell, and how the application's builder is put
 * together. The text functions are tested on literal strings first; then import_login_shell_path
 * runs against real programs chosen through SHELL. That call changes the environment of the whole
 * process, so the test saves SHELL, HOME and PATH and puts them back at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/login_path.hpp"
#include "lib/run.hpp"

using namespace vexa::app;

TEST(LoginPath, TakesOnlyPathBetweenTheMarkers) {
  // The PATH line ahead of the first marker is a decoy and must be ignored. The real one is
  // wrapped in colour codes, so it is recognised only once those are stripped. The result is none
  // without markers, without a PATH line between them, or without the end marker.
  std::string out = std::string("motd: welcome\nPATH=/wrong\n") + std::string(kEnvBegin) +
                    "\nHOME=/h\n\x1b[1;32mPATH=/opt/bin:/usr/bin\x1b[0m\nTERM=x\n" + std::string(kEnvEnd) + "\n";
  EXPECT_EQ(path_from_shell_output(out), "/opt/bin:/usr/bin");
  EXPECT_EQ(path_from_shell_output("PATH=/x\n"), std::nullopt);
  EXPECT_EQ(path_from_shell_output(std::string(kEnvBegin) + "\nHOME=/h\n" + std::string(kEnvEnd)), std::nullopt);
  EXPECT_EQ(path_from_shell_output(std::string(kEnvBegin) + "\nPATH=/a\n"), std::nullopt);
}

// Covers colour codes, title sequences ended by BEL or by ESC and a backslash, and the short
// keypad and character set sequences. Ordinary text around them survives.
TEST(LoginPath, StripsTerminalEscapes) {
  EXPECT_EQ(strip_escape_sequences("a\x1b[31mb\x1b[0mc"), "abc");
  EXPECT_EQ(strip_escape_sequences("\x1b]0;title\x07x"), "x");
  EXPECT_EQ(strip_escape_sequences("\x1b]2;t\x1b\\y"), "y");
  EXPECT_EQ(strip_escape_sequences("\x1b=z\x1b(B"), "z");
}

TEST(LoginPath, ShellFallsBackToZshAndFailuresAreSilent) {
  const char* saved = std::getenv("SHELL");
  // Copied because later setenv calls may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  unsetenv("SHELL");
  EXPECT_EQ(login_shell(), "/bin/zsh");
  setenv("SHELL", "", 1);
  EXPECT_EQ(login_shell(), "/bin/zsh");

  // A shell that cannot start, or prints nothing useful, leaves PATH as it was.
  const std::string path_before = std::getenv("PATH");
  setenv("SHELL", "/nonexistent/shell", 1);
  import_login_shell_path();
  EXPECT_EQ(std::getenv("PATH"), path_before);
  setenv("SHELL", "/bin/false", 1);
  import_login_shell_path();
  EXPECT_EQ(std::getenv("PATH"), path_before);

  // A login shell's PATH is taken over; it runs in HOME with DISABLE_AUTO_UPDATE=true.
  char dir_template[] = "/tmp/vexa-shell-XXXXXX";
  // mkdtemp writes the final name into its argument, hence the writable array.
  std::string dir = mkdtemp(dir_template);
  std::string fake = dir + "/fakeshell";
  {
    FILE* f = std::fopen(fake.c_str(), "w");
    // The script insists on -ilc as its first argument, runs the command it is given with the
    // output discarded, and prints its own marked block. Its PATH is built from
    // DISABLE_AUTO_UPDATE and the working directory, so one comparison checks both: true followed
    // by the directory gives /fake/true and then the directory's path.
    std::fputs("#!/bin/sh\n[ \"$1\" = -ilc ] || exit 1\necho motd\neval \"$2\" >/dev/null\n"
               "printf '__VEXA_ENV_BEGIN__\\nPATH=/fake/%s%s\\n__VEXA_ENV_END__\\n' \"$DISABLE_AUTO_UPDATE\" \"$(pwd)\"\n",
               f);
    std::fclose(f);
  }
  chmod(fake.c_str(), 0755);
  const char* home_before = std::getenv("HOME");
  std::string keep_home = home_before ? home_before : "";
  setenv("HOME", dir.c_str(), 1);
  setenv("SHELL", fake.c_str(), 1);
  import_login_shell_path();
  EXPECT_EQ(std::string(std::getenv("PATH")), "/fake/true" + dir);
  setenv("HOME", keep_home.c_str(), 1);
  std::remove(fake.c_str());
  rmdir(dir.c_str());
  setenv("PATH", path_before.c_str(), 1);
  if (saved) setenv("SHELL", keep.c_str(), 1); else unsetenv("SHELL");
}

TEST(StartUp, PluginsInTheirFixedOrderWithTheHandlerBetweenSevenAndEight) {
  auto builder = make_builder();
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string>{"single-instance", "opener", "sql", "http", "shell", "fs", "web-auth",
                                      "deep-link", "window-state", "updater"}));
  // Seven plugins come before the handler, single-instance to web-auth; deep-link is the first one
  // after it.
  EXPECT_EQ(builder.handler_position(), 7u);
  EXPECT_TRUE(static_cast<bool>(builder.handler()));
  EXPECT_TRUE(static_cast<bool>(builder.setup_hook()));
}
