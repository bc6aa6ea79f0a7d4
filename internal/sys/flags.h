// Command-line flags parsed the way Go's flag package parses them, so that every program keeps the
// command lines, usage text and exit codes its callers expect.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::sys {

// Accepted forms: -name value, -name=value, --name value, --name=value; a boolean flag takes no
// separate value (-b, -b=true, -b=false, any form strconv.ParseBool accepts). Parsing stops at
// the first argument that is not a flag, at a lone "-", and after "--" (which is consumed).
// On an unknown flag, a missing value or a bad value the error line ("flag provided but not
// defined: -x", "flag needs an argument: -x", `invalid value "v" for flag -x: ...`) and the usage
// are written to standard error and the process exits with status 2; -h and -help print the usage
// and exit with status 0. The defaults printed are the targets' values when the flag was added.
class FlagSet {
 public:
  explicit FlagSet(std::string program);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  void String(std::string name, std::string* target, std::string usage);
  void Bool(std::string name, bool* target, std::string usage);
  void Int(std::string name, int* target, std::string usage);

  // Parses the arguments after the program name; returns the arguments left after the flags.
  std::vector<std::string> Parse(std::span<const std::string> args);

  // Go's PrintDefaults layout: "  -name type\n    \tusage (default ...)\n", flags sorted by name.
  void PrintUsage(std::ostream& out) const;

  // Like Parse, but reports the problem instead of exiting: empty on success, else the error line.
  // Used by Parse and by tests.
  std::string TryParse(std::span<const std::string> args, std::vector<std::string>* rest);

 private:
  struct Flag;
  void add(std::unique_ptr<Flag> flag);
  Flag* find(std::string_view name) const;

  std::string program_;
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace hv::sys
