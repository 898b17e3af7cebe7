/*
 * Unlinks armed files when a signal comes, then hands the signal on. Each RemoveOnSignal claims a
 * slot in a fixed table at its first Arm and keeps it until it is destroyed; the handler walks
 * that table without a lock, guided by the atomic `armed` flags. The first object installs the
 * handlers and the last one takes them out, counted under install_mutex. IgnoreFileSizeSignal
 * keeps a separate count for SIGXFSZ under its own mutex.
 */
#include "engine/platform/signal_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace lspx {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kSlots = 16;  // downloads writing at once in one process

// The handler reads these; a slot's path is written before it is armed.
struct Slot {
  // `taken` reserves the slot for one object; `armed` says that `path` is complete and may be
  // unlinked.
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};
  char path[PATH_MAX];
};
Slot slots[kSlots];
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

std::mutex install_mutex;
int users = 0;

void OnSignal(int signal, siginfo_t* info, void* context) {
  // unlink can change errno, which the interrupted code may be about to read.
  int saved = errno;
  for (Slot& slot : slots) {
    // Acquire pairs with the release store in Arm: a handler that sees the flag set sees the whole
    // path too.
    if (slot.armed.load(std::memory_order_acquire)) unlink(slot.path);
  }
  int index = 0;
  while (index < kSignalCount && kSignals[index] != signal) ++index;
  if (index < kSignalCount) {
    const struct sigaction& before = previous[index];
    // SA_SIGINFO tells which member of the handler union is set, so it is tested before either is
    // read.
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      if (before.sa_sigaction != nullptr) before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler == SIG_DFL) {
      // The signal is blocked while this runs: it is delivered again, with its
      // default action, as soon as the handler returns.
      struct sigaction fallback = {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(signal, &fallback, nullptr);
      raise(signal);
    } else if (before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
    }
  }
  errno = saved;
}

void Install() {
  for (int i = 0; i < kSignalCount; ++i) {
    installed[i] = false;
    // The old action is stored before ours goes in, because OnSignal reads `previous` and may run
    // as soon as it is installed.
    if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    bool ignored =
        (previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_IGN;
    if (ignored) continue;
    struct sigaction ours = {};
    ours.sa_sigaction = OnSignal;
    // SA_RESTART lets many interrupted system calls resume when the earlier handler returns and
    // the process goes on.
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    installed[i] = sigaction(kSignals[i], &ours, nullptr) == 0;
  }
}

void Uninstall() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!installed[i]) continue;
    struct sigaction current;
    // One installed after ours stays: it may hand the signal on to ours, which
    // then has nothing armed and hands it on in turn.
    if (sigaction(kSignals[i], nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnSignal) {
      sigaction(kSignals[i], &previous[i], nullptr);
    }
    installed[i] = false;
  }
}

std::mutex size_mutex;
int size_users = 0;
bool size_ignored = false;  // by us, from its default action

bool IsDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool IsIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void SetFileSizeSignal(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace

IgnoreFileSizeSignal::IgnoreFileSizeSignal() {
  std::lock_guard<std::mutex> lock(size_mutex);
  if (size_users++ != 0) return;
  struct sigaction current;
  // Stays false when the caller has a handler or already ignores the signal, and the destructor
  // then changes nothing.
  size_ignored = sigaction(SIGXFSZ, nullptr, &current) == 0 && IsDefault(current);
  if (size_ignored) SetFileSizeSignal(SIG_IGN);
}

IgnoreFileSizeSignal::~IgnoreFileSizeSignal() {
  std::lock_guard<std::mutex> lock(size_mutex);
  // Only the last object restores, and only what the first one changed.
  if (--size_users != 0 || !size_ignored) return;
  size_ignored = false;
  // One that the caller set meanwhile stays.
  struct sigaction current;
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && IsIgnored(current))
    SetFileSizeSignal(SIG_DFL);
}

RemoveOnSignal::RemoveOnSignal() {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (users++ == 0) Install();
}

RemoveOnSignal::~RemoveOnSignal() {
  // Disarmed before the slot is given up: another object may claim it at once and write its own
  // path there.
  Disarm();
  if (slot_ >= 0) slots[slot_].taken.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> lock(install_mutex);
  if (--users == 0) Uninstall();
}

bool RemoveOnSignal::Arm(const std::string& path) {
  // The handler must not find the slot armed while its path is being overwritten. When Arm returns
  // false, the earlier path is no longer armed either.
  Disarm();
  // A path of exactly PATH_MAX bytes is refused, as its terminator would not fit.
  if (path.size() >= PATH_MAX) return false;
  if (slot_ < 0) {
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
      // Set anew for each slot, since a failed exchange stores the slot's true value in it.
      bool free = false;
      if (slots[i].taken.compare_exchange_strong(free, true)) slot_ = i;
    }
    if (slot_ < 0) return false;
  }
  std::memcpy(slots[slot_].path, path.c_str(), path.size() + 1);
  slots[slot_].armed.store(true, std::memory_order_release);
  return true;
}

void RemoveOnSignal::Disarm() {
  if (slot_ >= 0) slots[slot_].armed.store(false, std::memory_order_release);
}

}  // namespace lspx
