// The saved launch configuration of every session, keyed by session id, in
// ~/.harvelin/session_config.json. Shared by the host agent and the desktop client: each change is
// a locked load-modify-save of the whole file, so both programs may write it at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::sessmeta {

// How a session was launched. Every member is left out of the JSON when empty.
struct Config {
  std::string shell;             // the shell name as the client gave it
  std::string cwd;               // start folder, may begin with "~"
  std::vector<std::string> env;  // extra name=value entries
  std::string proxy;
  std::string bootstrap;  // script lines run before `launch`
  std::string launch;     // one command run at start
  std::string attachTarget;
  std::string attachImage;
  std::string attachTitle;

  bool operator==(const Config&) const = default;
};

// Stores `config` under `id`, replacing an earlier one. An empty id does nothing.
void SetConfig(std::string_view id, const Config& config);
// The configuration saved under `id`, if any.
std::optional<Config> GetConfig(std::string_view id);
// The start folder saved for `id`; "" when none.
std::string Get(std::string_view id);
// Every saved id.
std::vector<std::string> IDs();
// Forgets `id`; the file is not rewritten when `id` is absent.
void Delete(std::string_view id);

// The JSON object text of `config`, members in the order above, empty ones left out.
std::string EncodeConfig(const Config& config);
// Decodes a JSON object leniently: a member of the wrong type stays empty, the others are kept;
// text that is not a JSON object gives an empty configuration.
Config DecodeConfig(std::string_view json);

// Path of the store: session_config.json in .harvelin in the home folder (".harvelin" relative
// to the current folder when the home folder is unknown).
std::string StorePath();

}  // namespace hv::sessmeta
