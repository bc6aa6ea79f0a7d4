#include "hostd/tray/host_options.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>

#include "hostd/control/state.h"
#include "hostd/tray/tray_menu.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/file.h"
#include "internal/uitext/language.h"

namespace hv::hostd {
namespace {

// The code point at `s[i]` and its length; a broken sequence counts as one byte.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return {c, 1};
  char32_t cp = n == 1 ? c : c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return {c, 1};
    cp = (cp << 6) | (cc & 0x3f);
  }
  return {cp, n};
}

bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::size_t codePoints(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += decode(s, i).second) ++count;
  return count;
}

}  // namespace

std::string trimName(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, n] = decode(s, begin);
    if (!isSpace(cp)) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    auto [cp, n] = decode(s, i);
    i += n;
    if (!isSpace(cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

boost::asio::awaitable<TextResult<void>> renameHostEverywhere(
    std::shared_ptr<HostControld> controller, std::string raw) {
  const std::string name = trimName(raw);
  if (name.empty()) co_return TextError{"name required"};
  if (codePoints(name) > kMaxHostName) {
    co_return TextError{fmt::format("name too long (max {} characters)", kMaxHostName)};
  }
  if (!controller) co_return TextError{"control plane not configured"};
  const HostControld::Joined joined = controller->joined();
  if (!joined.cc || joined.hostID.empty()) {
    co_return TextError{"host is not signed in yet \u2014 try again once it's online"};
  }
  std::string body;
  jsonw::Writer(body).BeginObject().Field("hostId", joined.hostID).Field("name", name).EndObject();
  boost::json::value reply;
  auto r = co_await joined.cc->post("/hosts/name", joined.cc->token(), std::move(body), &reply);
  if (!r) co_return r.error();
  const auto* obj = reply.if_object();
  const auto* ok = obj ? obj->if_contains("ok") : nullptr;
  if (ok && ok->is_bool() && ok->get_bool()) {
    saveHostName(name);
    // The join's client and host id stay; only the name changes.
    const HostControld::Joined now = controller->joined();
    controller->setJoined(now.cc, now.hostID, name);
    co_return TextResult<void>{};
  }
  std::string error;
  if (const auto* e = obj ? obj->if_contains("error") : nullptr; e && e->is_string()) {
    error = std::string(e->get_string());
  }
  if (sys::TrimSpace(error).empty()) error = "server error";
  co_return TextError{"rename failed: " + error};
}

std::string optionsCurrentName(const HostControld* controller) {
  if (controller) {
    std::string name = controller->name();
    if (!name.empty()) return name;
  }
  return effectiveHostName();
}

std::vector<ui::SessionRow> sessionRows(const std::vector<ipc::SessionInfo>& sessions,
                                        const std::map<std::string, std::string>* names) {
  const uitext::UiText& t = uitext::T();
  std::vector<ui::SessionRow> rows;
  for (const ipc::SessionInfo& s : sessions) {
    ui::SessionRow row;
    row.id = s.id;
    if (names) {
      if (auto it = names->find(s.id); it != names->end() && !it->second.empty()) {
        row.name = it->second;
      }
    }
    if (row.name.empty()) row.name = s.id.substr(0, 8);
    row.shell = shellLabel(s.shell);
    row.status = std::string(s.attached ? t.StatusAttached : t.StatusIdle);
    row.online = humanDur(s.ageSecs);
    row.idle = humanDur(s.idleSecs);
    rows.push_back(std::move(row));
  }
  return rows;
}

int languagePosition(std::string_view code) {
  for (std::size_t i = 0; i < kOptionLanguages.size(); ++i) {
    if (kOptionLanguages[i] == code) return static_cast<int>(i);
  }
  return 0;
}

void applyOptions(const OptionsState& chosen, const OptionsState& current,
                  const OptionsSteps& steps,
                  const std::function<void(const std::string&, const std::string&)>& showError) {
  const uitext::UiText& t = uitext::T();
  if (chosen.language != current.language) steps.setLanguage(chosen.language);
  if (!chosen.name.empty() && chosen.name != current.name) {
    if (auto r = steps.rename(chosen.name); !r)
      showError(std::string(t.TrayOptions), r.error().text);
  }
  if (chosen.agentNotify != current.agentNotify) {
    if (auto r = steps.setAgentNotify(chosen.agentNotify); !r) {
      showError(std::string(t.OptionsAgentNotify), r.error().text);
    }
  }
  if (chosen.startOnBoot != current.startOnBoot) {
    if (auto r = steps.setStartOnBoot(chosen.startOnBoot); !r) {
      showError(std::string(t.OptionsStartOnBoot), r.error().text);
    }
  }
}

}  // namespace hv::hostd
