// Turns a session's start folder, bootstrap and launch command into what the session daemon needs
// to start it: a startup script, the command line that runs it, the folder and the environment.
// Also lists and creates folders for the host's folder browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace hv::launch {

struct StartupSpec {
  std::string cwd;
  std::string bootstrap;
  std::string launch;
};

// The daemon's attach fields. `argv` stays empty: the command line says everything.
struct Resolved {
  std::vector<std::string> argv;
  std::string cmdLine;
  std::string cwd;
  std::vector<std::string> env;
};

// Writes the startup script for `shell` and returns the command line that runs it, the start
// folder and CleanEnv() followed by `extra` (TERM and COLORTERM added when neither has them).
// Never fails: when no script can be written the command line is the shell alone.
//
// Script kinds, by the shell's file name: PowerShell ("powershell", "pwsh"; .ps1 run with -NoExit
// -File) and cmd (.bat run with /K) with CR LF lines; otherwise a POSIX script (.sh, LF lines)
// that deletes itself first, run by bash as its rc file with -i, by other shells as a script
// that ends with exec <shell> -i. Scripts go to the private temporary folder.
Resolved Build(std::string_view shell, const StartupSpec* spec,
               const std::vector<std::string>& extra);

// The process environment without the variables a session must not inherit: CLAUDECODE,
// CLAUDE_CODE_*, and the host's secrets (HARVELIN_TOKEN, HARVELIN_PASSWORD, HARVELIN_AUTH_KEY,
// HARVELIN_ACCOUNT_TOKEN, HARVELIN_AGENT_SECRET). Order kept.
std::vector<std::string> CleanEnv();

struct DirEntry {
  std::string name;
  bool dir = false;
  std::int64_t size = 0;   // bytes, regular files only
  std::int64_t mtime = 0;  // seconds since the Unix epoch
};

struct DirListing {
  std::string path;    // absolute folder; empty for the top-level list
  std::string parent;  // empty at the root and for the top-level list
  std::vector<DirEntry> entries;
};

// Byte order after folding A-Z onto a-z (no other folding); a prefix sorts first.
bool lessFold(std::string_view a, std::string_view b);

// The order of a listing: folders first, then files, each group by lessFold of the names.
void sortEntries(std::vector<DirEntry>& entries);

// A listing, or the file system's message.
using DirResult = boost::system::result<DirListing, std::string>;

// Lists a folder: folders first, then files, each by name with ASCII letters folded. "~" and
// "~/..." are the home folder; "" gives the top-level list (the root folder). The error is the
// message is like "open /x: no such file or directory".
DirResult ListDir(std::string_view path);

// Creates `name` (one path element) inside `parent` ("" is the home folder) with its missing
// parents, mode 0755, and returns its listing.
DirResult Mkdir(std::string_view parent, std::string_view name);

// The listing as JSON: path, parent, entries of name, dir, size and mtime (the last two left out
// when 0).
std::string EncodeDirListing(const DirListing& listing);

}  // namespace hv::launch
