// The work spaces of one run of the command line, in order: the PATHs of
// the command line, then the lines of each --from file. Each is checked
// when it is added (it must name something), so that a typo stops the run
// before anything is merged, and kept as the full path FindWorkspace makes
// of it. Fixed storage: at most MAX_WORKSPACES paths of WORKSPACE_LIST_BYTES
// in all.
#pragma once

#include <cstdint>

constexpr int32_t MAX_WORKSPACES = 100000;
constexpr int32_t WORKSPACE_LIST_BYTES = 16 << 20;

enum WorkspaceListStatus : int32_t {
  LIST_ADDED = 0,
  LIST_NO_SUCH_PATH = 1,  // a path that names nothing
  LIST_FULL = 2,          // more paths than the list holds
  LIST_UNREADABLE = 3,    // a --from file that cannot be read
};

// The work space of path into workspace (TEXT_CAPACITY bytes), as the
// window's file dialog gives it: a full path; a folder ends with its
// separator, a file stands for the folder it is in. False when path names
// nothing.
bool FindWorkspace(const char* path, char* workspace);

// Empties the list.
void ClearWorkspaces();

// Adds the work space of path.
WorkspaceListStatus AddWorkspace(const char* path);

// Adds the work space of each line of the file at path ("-": standard
// input), in order: a line ends at LF (a CR before it is dropped); empty
// lines, lines starting with '#' and a UTF-8 byte-order mark at the start
// are passed over. The lines are data, never given to a shell. At a
// failure, *failed is the path of the line that failed (LIST_NO_SUCH_PATH,
// LIST_FULL) or the file (LIST_UNREADABLE); the lines before it stay
// added.
WorkspaceListStatus AddWorkspacesFrom(const char* path, const char** failed);

int32_t WorkspaceCount();

// The full path of work space index, as FindWorkspace made it.
const char* WorkspaceAt(int32_t index);

// The folder of a full work-space path (as WorkspaceAt gives it) into
// folder (TEXT_CAPACITY bytes): the path up to its last separator, which it
// keeps, as the run's messages name the work space.
void WorkspaceFolderOf(const char* workspace, char* folder);

// The name of that folder, without its separator, into name (TEXT_CAPACITY
// bytes); empty for a root.
void WorkspaceNameOf(const char* workspace, char* name);
