// Removing a half-written file when Ctrl+C, Ctrl+Break, the console closing, the
// user logging off or the system shutting down ends the process. The system calls
// the handler on a thread of its own; it deletes the armed names and returns FALSE,
// so that the handler before it (at last the system's, which ends the process)
// still runs. The new file is opened sharing deletion, so that deleting it succeeds
// while the writing thread still holds it: it goes when the process ends.
//
// Windows has no file-size signal: a write past a limit fails with an error.
#include "engine/platform/signal_cleanup.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

constexpr int kSlots = 16;  // downloads writing at once in one process
constexpr size_t kMaxName = 32768;

struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};
  wchar_t path[kMaxName];
};
Slot slots[kSlots];

std::mutex install_mutex;
int users = 0;
bool installed = false;

BOOL WINAPI OnConsoleEvent(DWORD) {
  for (Slot& slot : slots) {
    if (slot.armed.load(std::memory_order_acquire)) DeleteFileW(slot.path);
  }
  return FALSE;
}

}  // namespace

IgnoreFileSizeSignal::IgnoreFileSizeSignal() = default;
IgnoreFileSizeSignal::~IgnoreFileSizeSignal() = default;

RemoveOnSignal::RemoveOnSignal() {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (users++ == 0) installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

RemoveOnSignal::~RemoveOnSignal() {
  Disarm();
  if (slot_ >= 0) slots[slot_].taken.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> lock(install_mutex);
  if (--users == 0 && installed) {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    installed = false;
  }
}

bool RemoveOnSignal::Arm(const std::string& path) {
  Disarm();
  std::wstring wide;
  if (!WidePath(path, &wide) || wide.size() >= kMaxName) return false;
  if (slot_ < 0) {
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
      bool free = false;
      if (slots[i].taken.compare_exchange_strong(free, true)) slot_ = i;
    }
    if (slot_ < 0) return false;
  }
  std::memcpy(slots[slot_].path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  slots[slot_].armed.store(true, std::memory_order_release);
  return true;
}

void RemoveOnSignal::Disarm() {
  if (slot_ >= 0) slots[slot_].armed.store(false, std::memory_order_release);
}

}  // namespace lspx
