#include "workspace_fixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/platform.h"

namespace workspace_fixture {

namespace {

std::string ParentOf(const std::string& path) {
  const size_t at = path.find_last_of(PLATFORM_SEPARATOR);
  if (at == std::string::npos || at == 0) return std::string();
  return path.substr(0, at);
}

std::string TempBase() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  std::string base = (length > 0 && length < sizeof buffer) ? std::string(buffer, length) : "C:\\";
#else
  const char* env = std::getenv("TMPDIR");
  std::string base = (env != nullptr && env[0] != 0) ? env : "/tmp";
#endif
  while (base.size() > 1 && base.back() == PLATFORM_SEPARATOR) base.pop_back();
  return base;
}

bool MakeOneFolder(const std::string& path) {
#ifdef _WIN32
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool RemoveOneFolder(const std::string& path) {
#ifdef _WIN32
  return RemoveDirectoryA(path.c_str()) != 0;
#else
  return rmdir(path.c_str()) == 0;
#endif
}

bool ChangeFolder(const std::string& path) {
#ifdef _WIN32
  return SetCurrentDirectoryA(path.c_str()) != 0;
#else
  return chdir(path.c_str()) == 0;
#endif
}

bool RemoveOneFile(const std::string& path) {
#ifdef _WIN32
  return DeleteFileA(path.c_str()) != 0;
#else
  return unlink(path.c_str()) == 0;
#endif
}

void RemoveTree(const std::string& path) {
  if (IsFolder(path)) {
    for (const std::string& name : ListFolder(path)) RemoveTree(JoinPath(path, name));
    RemoveOneFolder(path);
  } else if (Exists(path)) {
    SetReadOnly(path, false);
    RemoveOneFile(path);
  }
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == PLATFORM_SEPARATOR) return folder + name;
  return folder + PLATFORM_SEPARATOR + name;
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  const std::string base = TempBase();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    char name[80];
    std::snprintf(name, sizeof name, "qvbatch-%lu-%u", static_cast<unsigned long>(PlatformProcessId()), counter++);
    const std::string candidate = JoinPath(base, name);
    if (!Exists(candidate) && MakeOneFolder(candidate)) path_ = candidate;
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string TempFolder::PathWithSeparator() const { return path_ + PLATFORM_SEPARATOR; }

std::string TempFolder::Join(const std::string& part) const { return JoinPath(path_, part); }

std::string TempFolder::Join(const std::string& folder, const std::string& name) const {
  return JoinPath(JoinPath(path_, folder), name);
}

bool MakeFolder(const std::string& path) {
  if (IsFolder(path)) return true;
  const std::string parent = ParentOf(path);
  if (!parent.empty() && !IsFolder(parent) && !MakeFolder(parent)) return false;
  return MakeOneFolder(path) || IsFolder(path);
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  const std::string parent = ParentOf(path);
  if (!parent.empty() && !MakeFolder(parent)) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool WriteFileText(const std::string& path, const std::string& text) {
  return WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  if (!Exists(path) || IsFolder(path)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

#ifdef _WIN32
namespace {

std::wstring WideOf(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return wide;
}

}  // namespace

bool WriteUtf8PathBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* file = _wfopen(WideOf(path).c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::optional<Bytes> ReadUtf8PathBytes(const std::string& path) {
  std::FILE* file = _wfopen(WideOf(path).c_str(), L"rb");
  if (file == nullptr) return std::nullopt;
  Bytes bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}
#else
bool WriteUtf8PathBytes(const std::string& path, const Bytes& bytes) { return WriteFileBytes(path, bytes); }

std::optional<Bytes> ReadUtf8PathBytes(const std::string& path) { return ReadFileBytes(path); }
#endif

std::optional<std::string> ReadFileText(const std::string& path) {
  const std::optional<Bytes> bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool Exists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info;
  return stat(path.c_str(), &info) == 0;
#endif
}

bool IsFolder(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(JoinPath(path, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
#else
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
#endif
  return names;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                                : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return SetFileAttributesA(path.c_str(), wanted) != 0;
#else
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  const mode_t mode = readOnly ? (info.st_mode & ~writeBits) : (info.st_mode | S_IWUSR);
  return chmod(path.c_str(), mode & 07777) == 0;
#endif
}

std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : ListFolder(folder)) {
    const std::string path = JoinPath(folder, name);
    const bool temporary = name.rfind(".quorvalen-", 0) == 0 || name == ".quorvalen.lock" ||
                           (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0);
    if (temporary) found.push_back(path);
    if (IsFolder(path)) {
      for (const std::string& inner : TemporaryFilesIn(path)) found.push_back(inner);
    }
  }
  return found;
}

std::string CurrentFolderPath() {
  std::vector<char> buffer(16384);
#ifdef _WIN32
  const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return std::string();
#else
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
#endif
  return std::string(buffer.data());
}

CurrentFolder::CurrentFolder(const std::string& path) : saved_(CurrentFolderPath()) {
  entered_ = !saved_.empty() && !path.empty() && ChangeFolder(path);
}

CurrentFolder::~CurrentFolder() {
  if (entered_) ChangeFolder(saved_);
}

void PutLe(Bytes& out, uint32_t value, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutId(Bytes& out, const char* id) { out.insert(out.end(), id, id + 4); }

Bytes PcmFormat(int32_t channels, int32_t sampleRate, int32_t sampleBytes) {
  Bytes format;
  PutLe(format, 1, 2);  // PCM
  PutLe(format, static_cast<uint32_t>(channels), 2);
  PutLe(format, static_cast<uint32_t>(sampleRate), 4);
  PutLe(format, static_cast<uint32_t>(sampleRate * channels * sampleBytes), 4);  // bytes a second
  PutLe(format, static_cast<uint32_t>(channels * sampleBytes), 2);               // block align
  PutLe(format, static_cast<uint32_t>(8 * sampleBytes), 2);                      // bits per sample
  return format;
}

Bytes WavHeader(uint32_t dataSize, int32_t channels, int32_t sampleRate, bool withFormat, int32_t sampleBytes) {
  Bytes out;
  PutId(out, "RIFF");
  PutLe(out, 4u + (withFormat ? 24u : 0u) + 8u + dataSize, 4);
  PutId(out, "WAVE");
  if (withFormat) {
    const Bytes format = PcmFormat(channels, sampleRate, sampleBytes);
    PutId(out, "fmt ");
    PutLe(out, static_cast<uint32_t>(format.size()), 4);
    out.insert(out.end(), format.begin(), format.end());
  }
  PutId(out, "data");
  PutLe(out, dataSize, 4);
  return out;
}

Bytes WaveFile(const Bytes& samples, int32_t channels, int32_t sampleRate, bool withFormat, int32_t sampleBytes) {
  Bytes out = WavHeader(static_cast<uint32_t>(samples.size()), channels, sampleRate, withFormat, sampleBytes);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

Bytes WavBytes(const std::vector<uint16_t>& words) {
  Bytes samples;
  for (const uint16_t word : words) PutLe(samples, word, 2);
  return WaveFile(samples, 2, 44100);
}

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
  previousHandler_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  limit.rlim_cur = bytes;
  active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!active_) signal(SIGXFSZ, previousHandler_);
}

FileSizeLimit::~FileSizeLimit() {
  if (!active_) return;
  setrlimit(RLIMIT_FSIZE, &saved_);
  signal(SIGXFSZ, previousHandler_);
}

int RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}
#endif

}  // namespace workspace_fixture
