#include "cli/workspace_list.h"

#ifdef _WIN32
#include <windows.h>  // before shared/slots.h
#endif

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "shared/slots.h"
#include "shared/text_buffer.h"

namespace {

// The paths one after another, each with its terminator, and where each
// starts.
char ListBytes[WORKSPACE_LIST_BYTES];
int32_t ListUsed = 0;
int32_t Starts[MAX_WORKSPACES];
int32_t Count = 0;

// The line being read from a --from file, and the path failed at.
char Line[TEXT_CAPACITY];
char FailedLine[TEXT_CAPACITY];

// A --from file for reading; standard input for "-". On Windows the name is
// UTF-8, as every path inside the program, and opened through the wide call.
std::FILE* OpenList(const char* path) {
  if (std::strcmp(path, "-") == 0) return stdin;
#ifdef _WIN32
  static wchar_t wide[TEXT_CAPACITY];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, TEXT_CAPACITY) <= 0) return nullptr;
  return _wfopen(wide, L"rb");
#else
  return std::fopen(path, "rb");
#endif
}

// Adds the line of length bytes (a path, or what is passed over).
WorkspaceListStatus TakeLine(int32_t length, bool first, const char** failed) {
  if (length > 0 && Line[length - 1] == '\r') --length;
  Line[length] = 0;
  const char* text = Line;
  if (first && std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  if (text[0] == 0 || text[0] == '#') return LIST_ADDED;
  const WorkspaceListStatus status = AddWorkspace(text);
  if (status != LIST_ADDED) {
    CopyText(FailedLine, TEXT_CAPACITY, text);
    *failed = FailedLine;
  }
  return status;
}

}  // namespace

bool FindWorkspace(const char* path, char* workspace) {
  if (path[0] == 0 || PlatformFullPath(path, workspace, TEXT_CAPACITY) == 0) return false;
  if (PlatformIsFile(workspace)) return true;
  if (!PlatformIsDirectory(workspace)) return false;
  const int32_t length = BoundedLength(workspace, TEXT_CAPACITY);
  if (length > 0 && workspace[length - 1] != PLATFORM_SEPARATOR) {
    const char separator[2] = {PLATFORM_SEPARATOR, 0};
    if (!AppendText(workspace, TEXT_CAPACITY, separator)) return false;
  }
  return true;
}

void ClearWorkspaces() {
  ListUsed = 0;
  Count = 0;
}

WorkspaceListStatus AddWorkspace(const char* path) {
  static char full[TEXT_CAPACITY];
  if (!FindWorkspace(path, full)) return LIST_NO_SUCH_PATH;
  const int32_t length = BoundedLength(full, TEXT_CAPACITY);
  if (Count == MAX_WORKSPACES || ListUsed + length + 1 > WORKSPACE_LIST_BYTES) return LIST_FULL;
  std::memcpy(ListBytes + ListUsed, full, static_cast<size_t>(length) + 1);
  Starts[Count++] = ListUsed;
  ListUsed += length + 1;
  return LIST_ADDED;
}

WorkspaceListStatus AddWorkspacesFrom(const char* path, const char** failed) {
  *failed = path;
  std::FILE* stream = OpenList(path);
  if (stream == nullptr) return LIST_UNREADABLE;
  WorkspaceListStatus status = LIST_ADDED;
  int32_t length = 0;
  bool first = true;
  bool tooLong = false;  // the line has run past TEXT_CAPACITY: no path is that long
  const auto endLine = [&]() {
    if (!tooLong) return TakeLine(length, first, failed);
    Line[length] = 0;
    *failed = Line;
    return LIST_NO_SUCH_PATH;
  };
  static char block[1 << 16];
  for (size_t got = std::fread(block, 1, sizeof block, stream); got > 0 && status == LIST_ADDED;
       got = std::fread(block, 1, sizeof block, stream)) {
    for (size_t i = 0; i < got && status == LIST_ADDED; ++i) {
      if (block[i] != '\n') {
        if (length < TEXT_CAPACITY - 1) {
          Line[length++] = block[i];
        } else {
          tooLong = true;
        }
        continue;
      }
      status = endLine();
      first = false;
      length = 0;
      tooLong = false;
    }
  }
  const bool readFailed = std::ferror(stream) != 0;
  if (status == LIST_ADDED && !readFailed && (length > 0 || tooLong)) {
    status = endLine();
  }
  if (stream != stdin) std::fclose(stream);
  if (status == LIST_ADDED && readFailed) {
    *failed = path;
    return LIST_UNREADABLE;
  }
  return status;
}

int32_t WorkspaceCount() { return Count; }

const char* WorkspaceAt(int32_t index) { return index >= 0 && index < Count ? ListBytes + Starts[index] : ""; }

void WorkspaceFolderOf(const char* workspace, char* folder) {
  CopyText(folder, TEXT_CAPACITY, workspace);
  if (char* separator = std::strrchr(folder, PLATFORM_SEPARATOR)) separator[1] = 0;
}

void WorkspaceNameOf(const char* workspace, char* name) {
  WorkspaceFolderOf(workspace, name);
  int32_t end = BoundedLength(name, TEXT_CAPACITY);
  if (end > 0 && name[end - 1] == PLATFORM_SEPARATOR) --end;
  int32_t start = end;
  while (start > 0 && name[start - 1] != PLATFORM_SEPARATOR) --start;
  // A Windows drive ("C:") is no folder's name.
  if (end - start == 2 && name[start + 1] == ':') start = end;
  std::memmove(name, name + start, static_cast<size_t>(end - start));
  name[end - start] = 0;
}
