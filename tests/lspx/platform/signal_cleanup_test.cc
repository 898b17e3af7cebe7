/*
 * Tests signal handling in forked children, since the signals may end the process and the
 * dispositions belong to all of it. A child sets the earlier action, uses the class under test,
 * and reports through its exit code or the signal that killed it. The parent waits, then checks
 * that status and the files left in the shared folder.
 */
#include "engine/platform/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "temp_dir.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int marker = -1;  // the child's handler before ours writes here
// Runs inside a signal handler, so it keeps to write and _exit, which are async-signal-safe.
void EarlierHandler(int, siginfo_t*, void*) {
  if (write(marker, "x", 1) != 1) _exit(3);
}

// What the process had for SIGTERM before the download armed its file.
enum class Before { kDefault, kHandler, kIgnored };

TEST(RemoveOnSignal, RemovesTheFileAndHandsTheSignalOn) {
  struct Case {
    Before before;
    bool dies;       // of SIGTERM
    bool removed;    // the armed file
    bool handed_on;  // the handler before ours ran
  } cases[] = {
      {Before::kDefault, true, true, false},
      {Before::kHandler, false, true, true},
      {Before::kIgnored, false, false, false},  // the signal ends nothing: ours stays out
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string armed = dir.Write("out.csv.lspx-abc123", "half");
    std::string handed = dir.File("handed");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, which runs no destructors, so its copy of the TempDir does not
    // clear the folder the parent is about to inspect. Each exit code other than 0 marks a
    // different failed step.
    if (child == 0) {
      struct sigaction action = {};
      sigemptyset(&action.sa_mask);
      if (c.before == Before::kHandler) {
        marker = open(handed.c_str(), O_WRONLY | O_CREAT, 0600);
        action.sa_sigaction = EarlierHandler;
        action.sa_flags = SA_SIGINFO;
      } else {
        action.sa_handler = c.before == Before::kIgnored ? SIG_IGN : SIG_DFL;
      }
      // Set explicitly for the default case too, so the result does not depend on what the test
      // runner had for SIGTERM.
      sigaction(SIGTERM, &action, nullptr);
      {
        lspx::RemoveOnSignal cleanup;
        if (!cleanup.Arm(armed)) _exit(4);
        // With the default action the child should die here; in the other two cases raise returns
        // and the checks below run.
        raise(SIGTERM);
      }
      // Gone with the last user: the handler is the one from before.
      struct sigaction now;
      sigaction(SIGTERM, nullptr, &now);
      // The handler is compared through the member it was installed by: sa_sigaction goes with
      // SA_SIGINFO, sa_handler with SIG_DFL and SIG_IGN.
      bool restored = c.before == Before::kHandler ? now.sa_sigaction == EarlierHandler
                                                   : now.sa_handler == action.sa_handler;
      _exit(restored ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.dies) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(Exists(armed), !c.removed);
    EXPECT_EQ(dir.Read("handed"), c.handed_on ? "x" : "");
  }
}

TEST(RemoveOnSignal, ADisarmedFileStays) {
  TempDir dir;
  std::string kept = dir.Write("kept.csv", "whole");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    lspx::RemoveOnSignal cleanup;
    cleanup.Arm(kept);
    cleanup.Disarm();
    raise(SIGTERM);
    // Reached only if SIGTERM did not end the child, which the parent then sees as a normal exit
    // and fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(Exists(kept));
}

void CallersHandler(int) {}

// Under a file-size limit, a write past it fails with EFBIG while a transfer runs,
// whatever the process had for SIGXFSZ; afterwards the process has that again.
TEST(IgnoreFileSizeSignal, AWritePastTheLimitFailsAndTheActionIsPutBack) {
  for (Before before : {Before::kDefault, Before::kHandler, Before::kIgnored}) {
    TempDir dir;
    std::string path = dir.File("big.csv");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction action = {};
      sigemptyset(&action.sa_mask);
      action.sa_handler = before == Before::kDefault   ? SIG_DFL
                          : before == Before::kIgnored ? SIG_IGN
                                                       : CallersHandler;
      sigaction(SIGXFSZ, &action, nullptr);
      // Lowered in the child alone, so the test runner keeps its own limit.
      struct rlimit limit = {4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      char block[8192] = {};
      {
        lspx::IgnoreFileSizeSignal ignore;
        // From offset 0, 4096 of the 8192 bytes fit, so the write is cut short. The next one
        // starts at the limit with no room left and fails; under the default action its SIGXFSZ
        // would kill the child.
        if (write(fd, block, sizeof block) != 4096) _exit(4);  // up to the limit
        if (write(fd, block, sizeof block) != -1 || errno != EFBIG) _exit(5);
      }
      struct sigaction now;
      sigaction(SIGXFSZ, nullptr, &now);
      _exit(now.sa_handler == action.sa_handler ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << " with " << static_cast<int>(before);
  }
}

}  // namespace
