// The promise a download keeps about its PC file, checked through a file system
// that records and fails the calls: every byte written and synced before the new
// file takes the target's place, its folder synced after; a failure at any call
// leaves the old target whole and nothing beside it; a power cut at any point
// leaves the old target or the whole new one.
//
// The cases are tables over FaultyFileSystem, in memory and over this platform's
// own half of file_system.h in a folder of the test's own, so that a new half is
// held to the same tables (the power cut in memory only: no test cuts a real
// disk's power).
#include "engine/platform/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "faulty_file_system.h"
#include "temp_dir.h"

namespace {

using Files = std::map<std::string, std::string>;

const char kTarget[] = "out.csv";
const char kOld[] = "old contents\r\n";

// A file system for one run: the double alone, or over this platform's half.
struct Platform {
  const char* name;
  bool own_half;
};
const Platform kPlatforms[] = {{"in memory", false}, {"over this platform's half", true}};

struct Folder {
  explicit Folder(const Platform& platform)
      : files(platform.own_half ? std::make_unique<FaultyFileSystem>(
                                      lspx::DefaultFileSystem(), dir.path())
                                : std::make_unique<FaultyFileSystem>()) {}
  TempDir dir;
  std::unique_ptr<FaultyFileSystem> files;
};

// What a download writes: `size` bytes, in rows of 100, each offered to the file
// at its end as the writing thread does.
struct Download {
  const char* name;
  size_t size;
};
const Download kDownloads[] = {
    {"no rows", 0},
    {"one row", 100},
    {"several flushes and a last piece", (5u << 19) + 300},  // 2.5 MiB and 3 rows
};

std::string Contents(size_t size) {
  std::string contents;
  for (size_t i = 0; i < size; ++i) contents += static_cast<char>('a' + i % 26);
  return contents;
}

// Writes `size` bytes to kTarget through `files` and commits them; the first
// failure.
lspx::Status Write(FaultyFileSystem* files, size_t size) {
  std::unique_ptr<lspx::OutputFile> file;
  lspx::Status status = lspx::OutputFile::Create(files, files->Path(kTarget), &file);
  if (!status.ok()) return status;
  std::string contents = Contents(size);
  for (size_t at = 0; at < size; at += 100) {
    file->Append(contents.data() + at, std::min<size_t>(100, size - at));
    if (!(status = file->Flush(false)).ok()) return status;
  }
  return file->Commit();
}

// The first way in which `calls` break the order that keeps the target whole, or
// "" when they keep it: `size` bytes written, then synced, then the file put in
// place, then the folder synced.
std::string OrderFault(const std::vector<Call>& calls, size_t size) {
  size_t written = 0;
  bool synced = false, replaced = false, folder_synced = false;
  for (const Call& call : calls) {
    if (call.name == "Write") {
      if (synced) return "a write after the sync";
      written += call.bytes;
    } else if (call.name == "Sync") {
      if (written != size) return "synced after " + std::to_string(written) + " bytes";
      synced = true;
    } else if (call.name == "Replace") {
      if (!synced) return "put in place before the sync";
      replaced = true;
    } else if (call.name == "SyncFolder") {
      if (!replaced) return "the folder synced before the file was put in place";
      folder_synced = true;
    }
  }
  if (!replaced) return "never put in place";
  if (!folder_synced) return "the folder never synced after the file was put in place";
  return "";
}

TEST(OutputFile, EveryByteIsWrittenAndSyncedBeforeTheFileTakesTheTargetsPlace) {
  for (const Platform& platform : kPlatforms) {
    for (bool old : {true, false}) {
      for (const Download& download : kDownloads) {
        SCOPED_TRACE(std::string(platform.name) + ": " + download.name +
                     (old ? ", over an old file" : ""));
        Folder run(platform);
        if (old) run.files->Put(kTarget, kOld);
        lspx::Status status = Write(run.files.get(), download.size);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(OrderFault(run.files->calls(), download.size), "");
        EXPECT_EQ(run.files->Files(), (Files{{kTarget, Contents(download.size)}}));
      }
    }
  }
}

// The index of the call to Replace, which a clean download makes once.
size_t ReplaceCall(const std::vector<Call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "Replace") return i;
  }
  return calls.size();
}

TEST(OutputFile, AFaultAtAnyCallLeavesTheOldTargetWholeAndNamesTheFile) {
  struct FaultCase {
    Fault fault;
    int error;  // 0: no failure
  } const kFaults[] = {
      {Fault::kShortWrite, 0},
      {Fault::kNoSpace, ENOSPC},
      {Fault::kIoError, EIO},
  };
  for (const Platform& platform : kPlatforms) {
    for (const Download& download : kDownloads) {
      Folder clean(platform);
      clean.files->Put(kTarget, kOld);
      ASSERT_TRUE(Write(clean.files.get(), download.size).ok());
      const std::vector<Call>& calls = clean.files->calls();
      size_t replace = ReplaceCall(calls);
      for (size_t call = 0; call < calls.size(); ++call) {
        const std::string& name = calls[call].name;
        if (name == "StartWriting") continue;  // a hint, which cannot fail
        for (const FaultCase& c : kFaults) {
          if (c.fault == Fault::kShortWrite && name != "Write") continue;
          SCOPED_TRACE(std::string(platform.name) + ": " + download.name + ": call " +
                       std::to_string(call) + ", " + name + ", " +
                       (c.error ? std::strerror(c.error) : "short write"));
          Folder run(platform);
          run.files->Put(kTarget, kOld);
          run.files->FailAt(call, c.fault);
          lspx::Status status = Write(run.files.get(), download.size);
          if (c.error != 0 && call <= replace) {
            EXPECT_EQ(status.kind(), lspx::FailureKind::kPcFile);
            EXPECT_EQ(status.message(),
                      "PC file " + run.files->Path(kTarget) + " cannot be written: " +
                          std::strerror(c.error) + "; the file was left as it was.");
            EXPECT_EQ(run.files->Files(), (Files{{kTarget, kOld}}));
          } else {
            // A short write is no failure, and once in place the new file is whole:
            // a failure to close it or sync its folder cannot give the old one back.
            EXPECT_TRUE(status.ok()) << status.message();
            EXPECT_EQ(run.files->Files(), (Files{{kTarget, Contents(download.size)}}));
          }
        }
      }
    }
  }
}

TEST(OutputFile, APowerCutAtAnyPointLeavesTheOldTargetOrTheWholeNewOne) {
  for (bool old : {true, false}) {
    for (const Download& download : kDownloads) {
      FaultyFileSystem clean;
      if (old) clean.Put(kTarget, kOld);
      ASSERT_TRUE(Write(&clean, download.size).ok());
      const Files before = old ? Files{{kTarget, kOld}} : Files{};
      const Files after = {{kTarget, Contents(download.size)}};
      for (size_t call = 0; call < clean.calls().size(); ++call) {
        SCOPED_TRACE(std::string(download.name) + (old ? ", over an old file" : "") +
                     ": after call " + std::to_string(call) + ", " +
                     clean.calls()[call].name);
        FaultyFileSystem files;
        if (old) files.Put(kTarget, kOld);
        files.CutPowerAfter(call);
        ASSERT_TRUE(Write(&files, download.size).ok());
        Files left = files.AfterPowerCut();
        EXPECT_TRUE(left == before || left == after)
            << "the target holds " << left[kTarget].size() << " bytes";
      }
      // Once the download is done, the new file is what a power cut leaves.
      EXPECT_EQ(clean.AfterPowerCut(), after) << download.name;
    }
  }
}

}  // namespace
