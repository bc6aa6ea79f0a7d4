// Reading and replacing the agents' settings files. These files belong to the agents and may hold
// secrets, so a rewrite keeps the file's mode, updates a linked file at its target, and replaces
// the content atomically through a temporary file of its own.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "internal/agenthooks/json_value.h"

namespace hv::agenthooks {

// Held across every read-modify-write of a settings file, so that two callers in this process
// (join, signaling, options dialog) never interleave their edits.
std::unique_lock<std::mutex> LockSettings();

// `relative` under the user's home folder; Errc::no_home when that is unknown.
boost::system::result<std::string> HomeFile(std::string_view relative);

// The folder holding `path` ("." for a bare name).
std::string ParentDir(const std::string& path);

bool FileExists(const std::string& path);
bool DirExists(const std::string& path);

// The file's content, "" when it does not exist; other read errors are returned.
boost::system::result<std::string> ReadIfPresent(const std::string& path);

// A JSON settings document: a missing file, or one holding only white space, is an empty object;
// anything else must parse as a JSON object (invalid_json, not_an_object otherwise).
boost::system::result<Value> LoadSettings(const std::string& path);

// Replaces the file's content: its folder is made with its parents (0755), a link at `path` is
// followed so the link stays, the target's mode is kept (0644 for a new file).
boost::system::error_code WriteFileMk(const std::string& path, std::string_view data);

boost::system::error_code WriteSettings(const std::string& path, const Value& document);

}  // namespace hv::agenthooks
