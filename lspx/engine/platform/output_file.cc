/*
 * Gathers rows in memory, hands them on in blocks of about 1 MiB, and makes them the target in one
 * last step. Create comes first, since the other calls go through the NewFile it obtains. Commit
 * flushes what remains before it syncs and replaces.
 */
#include "engine/platform/output_file.h"

#include <memory>

namespace lspx {

namespace {

constexpr size_t kFlushSize = 1 << 20;

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
  // Flush waits for a row's end, so the buffer may pass 1,048,576 bytes; another 262,144 let the
  // last row fit without reallocating.
  buffer_.reserve(kFlushSize + (kFlushSize >> 2));
}

OutputFile::~OutputFile() = default;

std::string OutputFile::Outcome() const {
  if (streamed()) {
    return "what was written to it before stays there, as it is not a file that can be "
           "replaced.";
  }
  return "the file was left as it was.";
}

Status OutputFile::Failure(const SystemError& error) const {
  return Status::Failure(
      FailureKind::kPcFile,
      "PC file " + target_ + " cannot be written: " + error.words() + "; " + Outcome());
}

Status OutputFile::Create(const std::string& target, std::unique_ptr<OutputFile>* file) {
  return Create(DefaultFileSystem(), target, file);
}

Status OutputFile::Create(FileSystem* files, const std::string& target,
                          std::unique_ptr<OutputFile>* file) {
  std::unique_ptr<OutputFile> made(new OutputFile(target));
  // After a failed Begin there is no file_ to ask: Failure still works because handed_ is false,
  // which ends streamed() before it reaches file_.
  if (SystemError error = files->Begin(target, &made->file_); error.failed())
    return made->Failure(error);
  *file = std::move(made);
  return Status();
}

Status OutputFile::Flush(bool all) {
  if (!all && buffer_.size() < kFlushSize) return Status();
  const char* data = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    size_t written = 0;
    if (SystemError error = file_->Write(data, left, &written); error.failed())
      return Failure(error);
    // Set inside the loop, so that a later write's failure already reports a stream as partly
    // written.
    handed_ = true;
    data += written;
    left -= written;
  }
  buffer_.clear();
  mark_ = 0;
  // Only a hint: Commit's sync is what counts.
  file_->StartWriting();
  return Status();
}

Status OutputFile::Commit() {
  Status status = Flush(true);
  if (!status.ok()) return status;
  if (file_->in_place()) {
    if (SystemError error = file_->Close(); error.failed()) return Failure(error);
    return Status();
  }
  // Synced before it takes the target's name, or a crash could leave that name on incomplete data.
  if (SystemError error = file_->Sync(); error.failed()) return Failure(error);
  if (SystemError error = file_->Replace(); error.failed()) return Failure(error);
  // The target is the new file now, whatever follows: a failure to close it or to
  // sync its folder cannot give the old one back, and the new one is whole.
  file_->Close();
  file_->SyncFolder();
  return Status();
}

}  // namespace lspx
