// Temporary work spaces for whole-batch tests: folders and capture files made
// from bytes, read back and listed with the operating system's own calls; the
// check for leftover temporary files, the current-folder switch, the WAVE
// builder and the file-size limit that every test program shares.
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

// The same for a path in UTF-8 (any name, whatever the ANSI code page can
// spell; on POSIX as the bytes are): how the program names files on Windows.
bool WriteUtf8PathBytes(const std::string& path, const Bytes& bytes);
std::optional<Bytes> ReadUtf8PathBytes(const std::string& path);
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

// Every temporary file in folder and its sub-folders, as paths: the names the
// engine and the report write first (".quorvalen-<process id>-....tmp"), the
// settings store's ("Quorvalen.ini.<process id>.tmp"), any name starting
// with ".quorvalen-" or ending in ".tmp", and a work space's lock file
// (".quorvalen.lock"), which a run removes at its end. Empty when a run left
// none.
std::vector<std::string> TemporaryFilesIn(const std::string& folder);

// Makes path the current folder for the life of the object, then goes back
// to the folder that was current before.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  // False when path could not be made current (nothing changed then).
  bool Entered() const { return entered_; }

 private:
  std::string saved_;
  bool entered_ = false;
};

// The current folder's full path; empty when it cannot be read.
std::string CurrentFolderPath();

// WAVE files made from bytes: the one builder of every test program.
// Little-endian integers of 1 to 4 bytes and chunk ids, as RIFF writes them.
void PutLe(Bytes& out, uint32_t value, int32_t bytes);
void PutId(Bytes& out, const char* id);

// The 16-byte payload of a PCM format chunk: samples of sampleBytes bytes
// (16-bit unless said) of channels at sampleRate.
Bytes PcmFormat(int32_t channels, int32_t sampleRate, int32_t sampleBytes = 2);

// A RIFF/WAVE header declaring dataSize bytes of samples: "RIFF" and its size
// (4 + the chunks + dataSize, wrapping past 4 GiB as a 32-bit writer's does),
// "WAVE", a "fmt " chunk of PcmFormat (left out when withFormat is false) and
// the "data" chunk's id and size. With the format chunk it is the canonical
// 44-byte header.
Bytes WavHeader(uint32_t dataSize, int32_t channels = 2, int32_t sampleRate = 44100,
                bool withFormat = true, int32_t sampleBytes = 2);

// WavHeader for samples, followed by the samples.
Bytes WaveFile(const Bytes& samples, int32_t channels, int32_t sampleRate, bool withFormat = true,
               int32_t sampleBytes = 2);

// 16-bit stereo at 44.1 kHz: the canonical header and words, each low byte
// first; its data size is twice the number of words.
Bytes WavBytes(const std::vector<uint16_t>& words);

// count bytes from a Mersenne twister seeded with seed (the same on every
// run and system).
Bytes RandomBytes(size_t count, uint32_t seed);

#ifndef _WIN32
// A disk that takes no more than bytes per file, for the life of the object:
// writes beyond the file-size limit (RLIMIT_FSIZE) fail as on a full disk.
// SIGXFSZ is ignored meanwhile, so such a write fails instead of ending the
// process. Nothing may be printed meanwhile: stdout may be a file. Windows
// has no such limit; tests that need one are POSIX only.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // False when the system refused the limit.
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  rlimit saved_{};
  sighandler_t previousHandler_ = SIG_DFL;
};

// Runs a shell command; its output goes to the test log on failure only.
// Gives its exit status as std::system does.
int RunTool(const std::string& command);

// s in single quotes, for a shell command.
std::string Quote(const std::string& s);

// What a shell command prints on standard output.
std::string Output(const std::string& command);
#endif

}  // namespace workspace_fixture
