// Temporary work spaces for whole-batch tests: folders and capture files made
// from bytes, read back and listed with the operating system's own calls.
// Paths are built with PLATFORM_SEPARATOR, so the same tests run natively and,
// cross-built, under Wine with Windows paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace workspace_fixture {

using Bytes = std::vector<uint8_t>;

// folder + separator + name; folder may already end with the separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it (read-only marks included) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path without a trailing separator; empty if it could not be made.
  const std::string& Path() const { return path_; }
  // The path with its trailing separator, as the batch run names the work space.
  std::string PathWithSeparator() const;
  // Path() joined with each part in turn.
  std::string Join(const std::string& part) const;
  std::string Join(const std::string& folder, const std::string& name) const;

 private:
  std::string path_;
};

// Creates folder and any missing parents; true when it exists afterwards.
bool MakeFolder(const std::string& path);

// Writes bytes to path (creating its parent folders), replacing any file there.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);
bool WriteFileText(const std::string& path, const std::string& text);

// The whole content of a regular file; nothing for a missing file or a folder.
std::optional<Bytes> ReadFileBytes(const std::string& path);
std::optional<std::string> ReadFileText(const std::string& path);

bool Exists(const std::string& path);
bool IsFolder(const std::string& path);

// The entry names of folder (without "." and ".."), in the order in which the
// system enumerates them (readdir on POSIX, FindFirstFileA/FindNextFileA on
// Windows), unsorted.
std::vector<std::string> ListFolder(const std::string& path);

// Marks a file read-only, or writable again: on POSIX every write permission
// bit is cleared (or the owner's restored); on Windows FILE_ATTRIBUTE_READONLY.
bool SetReadOnly(const std::string& path, bool readOnly);

// A canonical 44-byte PCM WAVE header (16-bit stereo) followed by words, each
// low byte first; its data size is twice the number of words.
Bytes WavBytes(const std::vector<uint16_t>& words);

#ifndef _WIN32
// A disk that takes no more than bytes per file, for the life of the object:
// writes beyond the file-size limit (RLIMIT_FSIZE) fail as on a full disk.
// SIGXFSZ is ignored meanwhile, so such a write fails instead of ending the
// process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};
#endif

}  // namespace workspace_fixture
