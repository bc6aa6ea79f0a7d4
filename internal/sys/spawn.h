// Starting child programs: waited or detached, never holding our descriptors, and the question
// whether a program of ours is running.
#pragma once

#include <spawn.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/system/result.hpp>

namespace hv::sys {

struct SpawnOptions {
  // Standard output and standard error go here (the child gets its own copy); -1: /dev/null.
  int outputFd = -1;
  // Standard input comes from here; -1: /dev/null.
  int inputFd = -1;
  // Standard error goes here instead of with standard output; -1: with standard output.
  int errorFd = -1;
  // The child gets a session of its own: no controlling terminal, no signals from our terminal
  // or process group.
  bool newSession = false;
  // A session of its own, and not waited for by the caller: a background reaper collects it, so
  // it outlives us.
  bool detached = false;
  // "NAME=value" entries; nullopt: our current environment.
  std::optional<std::vector<std::string>> env;
};

// Starts the program at `path` with `args` after the program name (argv[0] is `path`).
// Descriptors 3 and up are closed in the child; signal dispositions and the
// signal mask are reset to the defaults. The program is run directly, never through a shell.
boost::system::result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& args,
                                   const SpawnOptions& options = {});

// Waits for a child started without `detached`: its exit code, 128 + the signal number when a
// signal ended it.
boost::system::result<int> Wait(pid_t pid);

// Spawn and Wait in one call.
boost::system::result<int> SpawnAndWait(const std::string& path,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& options = {});

// The executable regular file `name` names: a name holding '/' as it is, else the first match in
// $PATH. Empty when there is none.
std::string LookPath(std::string_view name);

// Whether a process of the effective user runs the program `image` (a trailing ".exe" ignored,
// letter case ignored), judged by the base name of its executable or its command name.
bool ProcessRunning(std::string_view image);

// Gives a child every signal at its default disposition and none blocked: sets
// POSIX_SPAWN_SETSIGDEF and POSIX_SPAWN_SETSIGMASK plus `extraFlags` on `attr`. Every bit of the
// default set is on, glibc's two internal signals included (sigfillset leaves those out, and the
// child would then start with them ignored). Returns posix_spawn's error number, 0 on success.
int SetCleanSignals(posix_spawnattr_t& attr, short extraFlags);

}  // namespace hv::sys
