// A file system for tests: it records every call an OutputFile makes, fails any
// one of them on demand, and keeps what a power cut would leave, that is, only what
// was synced, in a folder only as it was when last synced.
//
// Alone it keeps its folder in memory. Over a platform's own half it hands each
// call that does not meet a fault on to that half, in a real folder, so that the
// same tables hold the half itself (a power cut is then only the model's).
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
  FaultyFileSystem() = default;  // in memory
  // Over `under`, in `folder`, which both must outlive this.
  FaultyFileSystem(lspx::FileSystem* under, std::string folder)
      : under_(under), folder_(std::move(folder)) {}

  // The name a file of the folder is given by: in the real folder, or as it is.
  std::string Path(const std::string& name) const;
  // A file that has been on the disk all along, its folder entry too.
  void Put(const std::string& name, const std::string& contents);
  // The call numbered `call` (0 the first, Begin) meets `fault`. A call that
  // cannot fail (StartWriting) ignores it.
  void FailAt(size_t call, Fault fault);
  // Takes the picture of the disk a power cut just after call `call` leaves.
  void CutPowerAfter(size_t call);

  const std::vector<Call>& calls() const { return calls_; }
  // Every name in the folder and its bytes: now (read from the real folder, over a
  // half), and as the power cut left them (now, with only what was synced, when the
  // cut was never reached).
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

  lspx::FileSystem* under_ = nullptr;
  std::string folder_;
  std::vector<Call> calls_;
  std::map<size_t, Fault> faults_;
  size_t cut_after_ = static_cast<size_t>(-1);
  bool cut_ = false;
  std::map<std::string, std::string> after_cut_;
  std::vector<Inode> inodes_;
  std::map<std::string, size_t> names_;       // the folder now
  std::map<std::string, size_t> kept_names_;  // the folder as last synced
};
