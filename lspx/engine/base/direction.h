// The two ways a transfer goes: a download, from the system to the PC file, and an
// upload, from the PC file to the system. A request names one; a grant allows one.
#pragma once

namespace lspx {

enum class Direction { kDownload, kUpload };

// "download", "upload": as requests, grants and messages write them.
inline const char* DirectionName(Direction direction) {
  return direction == Direction::kDownload ? "download" : "upload";
}

}  // namespace lspx
