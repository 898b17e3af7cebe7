/*
 * Models a disk as two layers: the bytes and folder entries as they stand now, and the bytes and
 * entries as last synced. Begin hands out a FaultyFile, which writes straight into the tables of
 * the FaultyFileSystem that made it and so must not outlive it. A call is first numbered and
 * matched with its fault by Record, then passed to the real file if there is one, then applied to
 * the tables if no error came back, and ended by Done. Faults and the power cut go by call number,
 * so they must be set before that call is made.
 */
#include "faulty_file_system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Whatever is not kNoSpace becomes EIO, so a kShortWrite set on a call such as Sync fails it as an
// I/O error; Write alone treats it apart.
lspx::SystemError ErrorOf(Fault fault) {
  return lspx::SystemError(std::strerror(fault == Fault::kNoSpace ? ENOSPC : EIO));
}

}  // namespace

// A new file beside the target, named "<target>.new" while it is written; over a
// half, that half's file too, which each call that meets no fault is handed on to.
class FaultyFile : public lspx::NewFile {
 public:
  FaultyFile(FaultyFileSystem* files, std::string target, size_t inode,
             std::unique_ptr<lspx::NewFile> real)
      : files_(files),
        target_(std::move(target)),
        temporary_(target_ + ".new"),
        inode_(inode),
        real_(std::move(real)) {
    // Entered in the present folder only: a power cut before the next SyncFolder leaves no trace
    // of this name.
    files_->names_[temporary_] = inode_;
  }
  ~FaultyFile() override {
    // The inode itself stays in the vector, since the name tables hold indexes into it.
    if (!replaced_) files_->names_.erase(temporary_);
  }

  bool in_place() const override { return real_ != nullptr && real_->in_place(); }

  lspx::SystemError Write(const char* data, size_t length, size_t* written) override {
    *written = 0;
    const Fault* fault = files_->Record("Write");
    if (fault != nullptr && *fault != Fault::kShortWrite) return Done(ErrorOf(*fault));
    // Rounds down: a write of 100 bytes takes 50, a write of 1 takes none, and the caller must
    // offer the rest again.
    size_t taken = fault != nullptr ? length / 2 : length;
    if (real_ != nullptr) {
      // The real file may take less than it was offered; taken then holds its count, so the model
      // appends just those bytes.
      if (lspx::SystemError error = real_->Write(data, taken, &taken); error.failed())
        return Done(error);
    }
    files_->inodes_[inode_].data.append(data, taken);
    files_->calls_.back().bytes = taken;
    *written = taken;
    return Done(lspx::SystemError());
  }

  void StartWriting() override {
    files_->Record("StartWriting");
    if (real_ != nullptr) real_->StartWriting();
    files_->Done();
  }

  lspx::SystemError Sync() override {
    if (const Fault* fault = files_->Record("Sync")) return Done(ErrorOf(*fault));
    if (real_ != nullptr) {
      if (lspx::SystemError error = real_->Sync(); error.failed()) return Done(error);
    }
    FaultyFileSystem::Inode& inode = files_->inodes_[inode_];
    // Bytes appended after this stay out of the kept copy until the next Sync.
    inode.kept = inode.data;
    return Done(lspx::SystemError());
  }

  lspx::SystemError Replace() override {
    if (const Fault* fault = files_->Record("Replace")) return Done(ErrorOf(*fault));
    if (real_ != nullptr) {
      if (lspx::SystemError error = real_->Replace(); error.failed()) return Done(error);
    }
    files_->names_.erase(temporary_);
    // The synced folder still maps the target to its old inode, so a cut between here and
    // SyncFolder gives the old contents back.
    files_->names_[target_] = inode_;
    replaced_ = true;
    return Done(lspx::SystemError());
  }

  lspx::SystemError Close() override {
    if (const Fault* fault = files_->Record("Close")) return Done(ErrorOf(*fault));
    return Done(real_ != nullptr ? real_->Close() : lspx::SystemError());
  }

  lspx::SystemError SyncFolder() override {
    if (const Fault* fault = files_->Record("SyncFolder")) return Done(ErrorOf(*fault));
    if (real_ != nullptr) {
      if (lspx::SystemError error = real_->SyncFolder(); error.failed())
        return Done(error);
    }
    files_->kept_names_ = files_->names_;
    return Done(lspx::SystemError());
  }

 private:
  // Returns go through here on failure too, so a cut set for a failed call is still taken, after
  // whatever the call did to the tables.
  lspx::SystemError Done(lspx::SystemError error) {
    files_->Done();
    return error;
  }

  FaultyFileSystem* files_;
  std::string target_;
  std::string temporary_;
  size_t inode_;
  std::unique_ptr<lspx::NewFile> real_;  // over a half
  bool replaced_ = false;
};

std::string FaultyFileSystem::Path(const std::string& name) const {
  return under_ == nullptr ? name : folder_ + "/" + name;
}

void FaultyFileSystem::Put(const std::string& name, const std::string& contents) {
  inodes_.push_back(Inode{contents, contents});
  names_[Path(name)] = inodes_.size() - 1;
  kept_names_[Path(name)] = inodes_.size() - 1;
  if (under_ != nullptr) std::ofstream(Path(name), std::ios::binary) << contents;
}

void FaultyFileSystem::FailAt(size_t call, Fault fault) { faults_[call] = fault; }

void FaultyFileSystem::CutPowerAfter(size_t call) { cut_after_ = call; }

std::map<std::string, std::string> FaultyFileSystem::Files() const {
  std::map<std::string, std::string> files;
  if (under_ != nullptr) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().filename().string()] = bytes.str();
    }
    return files;
  }
  for (const auto& [name, inode] : names_) files[name] = inodes_[inode].data;
  return files;
}

std::map<std::string, std::string> FaultyFileSystem::Kept() const {
  std::map<std::string, std::string> files;
  // Names and bytes are synced apart: a file replaced and its folder synced without a Sync of the
  // file shows up here with no bytes.
  for (const auto& [name, inode] : kept_names_) files[name] = inodes_[inode].kept;
  return files;
}

std::map<std::string, std::string> FaultyFileSystem::AfterPowerCut() const {
  return cut_ ? after_cut_ : Kept();
}

const Fault* FaultyFileSystem::Record(const std::string& name) {
  calls_.push_back(Call{name, 0});
  auto found = faults_.find(calls_.size() - 1);
  return found == faults_.end() ? nullptr : &found->second;
}

void FaultyFileSystem::Done() {
  // The default cut_after_ is the largest size_t, which no call number reaches, so no picture is
  // taken unless one was asked for.
  if (calls_.size() - 1 != cut_after_) return;
  after_cut_ = Kept();
  cut_ = true;
}

lspx::SystemError FaultyFileSystem::Begin(const std::string& target,
                                          std::unique_ptr<lspx::NewFile>* file) {
  if (const Fault* fault = Record("Begin")) {
    Done();
    return ErrorOf(*fault);
  }
  std::unique_ptr<lspx::NewFile> real;
  if (under_ != nullptr) {
    if (lspx::SystemError error = under_->Begin(target, &real); error.failed()) {
      Done();
      return error;
    }
  }
  // A failed Begin returns before this, leaving no inode, no name and the caller's pointer
  // untouched.
  inodes_.push_back(Inode{});
  file->reset(new FaultyFile(this, target, inodes_.size() - 1, std::move(real)));
  Done();
  return lspx::SystemError();
}
