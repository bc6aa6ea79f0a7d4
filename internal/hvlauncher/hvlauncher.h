// Starting the sibling programs installed beside the running executable by their fixed command
// lines: the sign-in window, the sign-in hand-off, sign-out, the about window and the host agent.
// Every operation blocks until its program has started (or, where it waits, ended).
#pragma once

#include <string>
#include <string_view>

#include "internal/sys/errors.h"
#include "internal/sys/paths.h"

namespace hv::hvlauncher {

using sys::TextError;
using sys::TextResult;

struct SignIn {
  std::string key;
  std::string email;
};

// Each operation takes the running executable's path (`self`; tests pass another); an empty path
// is an error.

// Runs "hvlogin -out <result file>" and waits: the account key and e-mail it wrote. Errors:
// "sign-in cancelled" (failed to start or exited non-zero), "no token returned", or the result
// file's error. The result file is private and removed on every way out.
TextResult<SignIn> Run(const std::string& self = sys::SelfExe());

// Starts "hvlogin -caller <self>" detached with the current environment, so that it starts the
// caller again after signing in.
TextResult<void> StartLoginHandoff(const std::string& self = sys::SelfExe());

// Runs "hvlogin -logout" and waits; "sign-out cancelled" unless it exits 0.
TextResult<void> RunLogout(const std::string& self = sys::SelfExe());

// Runs "hvupdate -mode about -platform <platform> -base <base>" and waits; the start error or
// "exit status N".
TextResult<void> ShowAbout(std::string_view platform, std::string_view base,
                           const std::string& self = sys::SelfExe());

// Starts "hvhostd -controld <base>" detached; "hvhostd not found at <path>" when it is missing.
TextResult<void> StartHost(std::string_view base, const std::string& self = sys::SelfExe());

}  // namespace hv::hvlauncher
