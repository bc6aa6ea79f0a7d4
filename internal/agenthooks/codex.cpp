#include <algorithm>

#include "internal/agenthooks/codex_toml.h"
#include "internal/agenthooks/providers.h"
#include "internal/agenthooks/settings_file.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"

namespace hv::agenthooks {
namespace {

// A file the line edit cannot change safely is left as it is, and says why.
boost::system::error_code leftAlone(const std::string& path, boost::system::error_code ec) {
  sys::Log("agenthooks: {} left unchanged: {}", path, ec.message());
  return ec;
}

class Codex final : public NamedProvider {
 public:
  Codex() : NamedProvider("codex", ".codex/config.toml") {}

  boost::system::error_code DisableHooks(const std::string& path) const override {
    auto lock = LockSettings();
    if (!FileExists(path)) return {};
    auto body = ReadIfPresent(path);
    if (!body) return body.error();
    auto edited = codexDisabledBody(*body);
    if (!edited) return leftAlone(path, edited.error());
    return *edited ? WriteFileMk(path, **edited) : boost::system::error_code();
  }

  boost::system::error_code EnableHooks(const std::string& path,
                                        const std::string& notifyBin) const override {
    auto lock = LockSettings();
    if (!DirExists(ParentDir(path))) return {};
    auto body = ReadIfPresent(path);
    if (!body) return body.error();
    auto edited = codexEnabledBody(*body, notifyBin);
    if (!edited) return leftAlone(path, edited.error());
    return WriteFileMk(path, *edited);
  }

  bool HooksEnabled(const std::string& path) const override {
    auto body = ReadIfPresent(path);
    return body && codexBodyEnabled(*body);
  }

  // Codex passes its payload as the last argument that is a JSON object; only a finished turn
  // is shown, always as "done".
  Notification ParseNotify(std::span<const std::string> args, std::string_view) const override {
    auto payload = std::find_if(args.rbegin(), args.rend(), [](const std::string& a) {
      return sys::TrimSpace(a).starts_with('{');
    });
    if (payload == args.rend()) return {};
    const Payload p(*payload);
    if (p["type"] != "agent-turn-complete") return {};
    return {"done", shownText(p, "last-assistant-message")};
  }
};

}  // namespace

const Provider& codexProvider() {
  static const Codex codex;
  return codex;
}

}  // namespace hv::agenthooks
