// The file system through Win32 calls. The new file is "<target>.lspx-XXXXXX" beside
// the target, removed on failure and on the console's events (signal_cleanup.h);
// once flushed it takes the target's place with ReplaceFileW, which keeps the old
// file's attributes and security, or, where there is no target yet, MoveFileExW
// written through.
#include "engine/platform/file_system.h"

#include <atomic>
#include <memory>

#include "engine/platform/signal_cleanup.h"
#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name beside `path` that nothing has yet: the caller creates it with CREATE_NEW.
std::wstring NameBeside(const std::wstring& path) {
  static const wchar_t kLetters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned long> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  unsigned long long seed =
      static_cast<unsigned long long>(now.QuadPart) ^
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 16) ^
      (++counter * 2654435761ull);
  std::wstring name = path + L".lspx-";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[seed % 62];
    seed /= 62;
  }
  return name;
}

// The target opened as ReplaceFileW will need it, so that a target another program
// holds without sharing fails here, in the system's own words, before anything
// is moved (ReplaceFileW itself may leave a file of its own behind when it fails).
HANDLE OpenTarget(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsFile : public NewFile {
 public:
  ~WindowsFile() override;

  static SystemError Open(const std::string& target, std::unique_ptr<WindowsFile>* file);

  bool in_place() const override { return stream_; }
  SystemError Write(const char* data, size_t length, size_t* written) override;
  void StartWriting() override {}
  SystemError Sync() override;
  SystemError Replace() override;
  SystemError Close() override;
  SystemError SyncFolder() override { return SystemError(); }

 private:
  WindowsFile() = default;

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring path_;       // the target
  std::wstring temporary_;  // the name beside it
  bool exists_ = false;     // a target is there to be replaced
  bool stream_ = false;
  bool replaced_ = false;
  std::unique_ptr<RemoveOnSignal> cleanup_;
};

WindowsFile::~WindowsFile() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  if (!replaced_ && !temporary_.empty()) DeleteFileW(temporary_.c_str());
}

SystemError WindowsFile::Open(const std::string& target,
                              std::unique_ptr<WindowsFile>* file) {
  std::unique_ptr<WindowsFile> made(new WindowsFile());
  // Room for the name beside it, which must take the prefix too.
  if (!WidePath(target, &made->path_, 12)) return WindowsError(GetLastError());
  DWORD attributes = GetFileAttributesW(made->path_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return SystemError(kIsAFolder);
  }
  // A read-only file is not replaced, as it could not be written in place (the
  // attribute is checked here too: Wine running as root would write it).
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return WindowsError(ERROR_ACCESS_DENIED);
  // Opening the target to write tells a device (NUL, a console, a pipe) from a file,
  // and refuses a file the user may not write in place: denied by its security, or
  // held by another program that shares no writing.
  HANDLE existing = OpenTarget(made->path_);
  if (existing == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return WindowsError(error);
  } else if (GetFileType(existing) != FILE_TYPE_DISK) {
    made->handle_ = existing;
    made->stream_ = true;
    *file = std::move(made);
    return SystemError();
  } else {
    CloseHandle(existing);
    made->exists_ = true;
  }

  made->cleanup_ = std::make_unique<RemoveOnSignal>();
  for (int attempt = 0;; ++attempt) {
    std::wstring name = NameBeside(made->path_);
    made->handle_ =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made->handle_ != INVALID_HANDLE_VALUE) {
      made->temporary_ = name;
      break;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt == 100) return WindowsError(error);
  }
  made->cleanup_->Arm(
      Utf8Of(made->temporary_.data(), static_cast<int>(made->temporary_.size())));
  *file = std::move(made);
  return SystemError();
}

SystemError WindowsFile::Write(const char* data, size_t length, size_t* written) {
  *written = 0;
  DWORD asked = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  DWORD count = 0;
  if (!WriteFile(handle_, data, asked, &count, nullptr))
    return WindowsError(GetLastError());
  *written = count;
  return SystemError();
}

SystemError WindowsFile::Sync() {
  if (!FlushFileBuffers(handle_)) return WindowsError(GetLastError());
  return SystemError();
}

SystemError WindowsFile::Replace() {
  // The new file is closed first: ReplaceFileW and MoveFileExW move it by name.
  if (handle_ != INVALID_HANDLE_VALUE) {
    BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return WindowsError(GetLastError());
  }
  BOOL moved;
  if (exists_) {
    HANDLE target = OpenTarget(path_);
    if (target == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) return WindowsError(error);
    } else {
      CloseHandle(target);
    }
    moved = ReplaceFileW(path_.c_str(), temporary_.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    // The target went meanwhile: there is nothing to keep, the new file takes its name.
    if (!moved && GetLastError() == ERROR_FILE_NOT_FOUND &&
        GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      moved = MoveFileExW(temporary_.c_str(), path_.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
  } else {
    moved = MoveFileExW(temporary_.c_str(), path_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!moved) return WindowsError(GetLastError());
  replaced_ = true;
  if (cleanup_ != nullptr) cleanup_->Disarm();
  return SystemError();
}

SystemError WindowsFile::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return SystemError();
  BOOL closed = CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  if (!closed) return WindowsError(GetLastError());
  return SystemError();
}

class WindowsFileSystem : public FileSystem {
 public:
  SystemError Begin(const std::string& target, std::unique_ptr<NewFile>* file) override {
    std::unique_ptr<WindowsFile> opened;
    SystemError error = WindowsFile::Open(target, &opened);
    if (!error.failed()) *file = std::move(opened);
    return error;
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static WindowsFileSystem files;
  return &files;
}

}  // namespace lspx
