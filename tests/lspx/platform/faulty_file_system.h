// A file system for tests, in memory: it records every call an OutputFile makes,
// fails any one of them on demand, and keeps what a power cut would leave, that
// is, only what was synced, in a folder only as it was when last synced.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/file_system.h"

enum class Fault {
  kShortWrite,  // a write takes half of what it was given, and says so: no failure
  kNoSpace,     // ENOSPC
  kIoError,     // EIO
};

// One call, in the order made: "Begin", "Write", "StartWriting", "Sync", "Replace",
// "Close", "SyncFolder"; a write with the bytes it took.
struct Call {
  std::string name;
  size_t bytes = 0;
};

class FaultyFileSystem : public lspx::FileSystem {
 public:
  // A file that has been on the disk all along, its folder entry too.
  void Put(const std::string& name, const std::string& contents);
  // The call numbered `call` (0 the first, Begin) meets `fault`. A call that
  // cannot fail (StartWriting) ignores it.
  void FailAt(size_t call, Fault fault);
  // Takes the picture of the disk a power cut just after call `call` leaves.
  void CutPowerAfter(size_t call);

  const std::vector<Call>& calls() const { return calls_; }
  // Every name in the folder and its bytes: now, and as the power cut left them
  // (now, with only what was synced, when the cut was never reached).
  std::map<std::string, std::string> Files() const;
  std::map<std::string, std::string> AfterPowerCut() const;

  lspx::SystemError Begin(const std::string& target,
                          std::unique_ptr<lspx::NewFile>* file) override;

 private:
  friend class FaultyFile;
  struct Inode {
    std::string data;  // what was written
    std::string kept;  // what was synced
  };

  // Records a call; the fault it meets, if any.
  const Fault* Record(const std::string& name);
  // After each call: takes the power cut's picture when its time has come.
  void Done();
  std::map<std::string, std::string> Kept() const;

  std::vector<Call> calls_;
  std::map<size_t, Fault> faults_;
  size_t cut_after_ = static_cast<size_t>(-1);
  bool cut_ = false;
  std::map<std::string, std::string> after_cut_;
  std::vector<Inode> inodes_;
  std::map<std::string, size_t> names_;       // the folder now
  std::map<std::string, size_t> kept_names_;  // the folder as last synced
};
