#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hostd/control/state.h"
#include "hostd/daemon/sessiond_client.h"
#include "hostd/tray/host_options.h"
#include "hostd/tray/tray.h"
#include "hostd/tray/tray_menu.h"
#include "internal/agenthooks/agenthooks.h"
#include "internal/authkey/authkey.h"
#include "internal/autostart/autostart.h"
#include "internal/co/coro.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/selfupdate/selfupdate.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/log.h"
#include "internal/sys/spawn.h"
#include "internal/ui/dialogs.h"
#include "internal/ui/popup_menu.h"
#include "internal/ui/tray_icon.h"
#include "internal/ui/ui_thread.h"
#include "internal/uitext/language.h"
#include "internal/version/version.h"

#include <glib.h>

namespace hv::hostd {
namespace {

// Every item's action runs on a thread of its own, never on the UI thread.
void startTask(std::function<void()> fn) {
  std::thread(std::move(fn)).detach();
}

// What Open Client says in local mode before anyone signed in, instead of a desktop client that
// could only lead to a sign-in without a control service behind it.
constexpr std::string_view kLocalModeNote =
    "This host runs in local mode, without a control service: the desktop client has no account "
    "to sign in with.\n\nThis PC's sessions run in its session daemon: Sessions in this menu "
    "lists them, and a local client such as hvsh opens them.";

class GtkTray final : public TrayHost {
 public:
  explicit GtkTray(TrayConfig config) : c_(std::move(config)) {}

  void run() override {
    const std::optional<ui::MenuFont> font = ui::systemMenuFont();
    renderer_ = std::make_unique<ui::MenuRenderer>(ui::fontsFrom(font ? &*font : nullptr),
                                                   ui::MenuPalette{});
    clicks_ = std::make_unique<ClickMachine>(ClickMachine::Hooks{
        .now = [] { return ClickMachine::Clock::now(); },
        .startTimer = [this](std::chrono::milliseconds ms) { startClickTimer(ms); },
        .killTimer = [this] { killClickTimer(); },
        .showMenu =
            [this] {
              showTrayMenu(menuX_, menuY_);
              menuX_ = menuY_ = -1;
            },
        .openClient = [this] { startTask([this] { openClientAction(); }); },
    });
    cairo_surface_t* image = ui::drawTrayImage(64);
    icon_ = ui::createTrayIcon("Harvelin", image,
                               {.leftUp = [this] { clicks_->leftUp(); },
                                .leftDblClk = [this] { clicks_->leftDblClk(); },
                                .contextMenu =
                                    [this](int x, int y) {
                                      menuX_ = x;
                                      menuY_ = y;
                                      clicks_->contextMenu();
                                    }});
    cairo_surface_destroy(image);
    ui::runUi();
    killClickTimer();
    icon_.reset();
  }

  void requestClose() override { ui::quitUi(); }

 private:
  void startClickTimer(std::chrono::milliseconds ms) {
    killClickTimer();
    timer_ = g_timeout_add(
        static_cast<guint>(ms.count()),
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkTray*>(data);
          self->timer_ = 0;
          self->clicks_->timer();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void killClickTimer() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

  // The menu's facts are gathered on a worker (the daemon may be slow to answer); the menu
  // shows once they are in. Requests meanwhile are dropped.
  void showTrayMenu(int x, int y) {
    if (menuOpen_) return;
    menuOpen_ = true;
    startTask([this, x, y] {
      auto snapshot = std::make_shared<std::vector<ipc::SessionInfo>>();
      TrayView view = readView(*snapshot);
      ui::postToUiAsync([this, x, y, view, snapshot] { popup(view, snapshot, x, y); });
    });
  }

  TrayView readView(std::vector<ipc::SessionInfo>& snapshot) const {
    TrayView v;
    auto list = co::BlockOn(c_.io, queryList(c_.sessiondAddr, c_.token, c_.daemonTimings));
    if (list) {
      snapshot = std::move(*list);
      std::stable_sort(snapshot.begin(), snapshot.end(),
                       [](const auto& a, const auto& b) { return a.ageSecs > b.ageSecs; });
      v.sessions = snapshot.size();
    }
    if (const auto& ctl = c_.controller) {
      v.controller = true;
      std::tie(v.status, v.online) = ctl->statusLine();
      v.account = ctl->account();
      v.uptime = ctl->onlineUptime();
      if (auto rc = ctl->remoteConfig()) {
        v.updateOffered = selfupdate::Plan(*rc, version::kBuild).Level > 0;
      }
    }
    return v;
  }

  void popup(const TrayView& view,
             const std::shared_ptr<const std::vector<ipc::SessionInfo>>& snapshot, int x, int y) {
    items_ = buildTrayMenu(view, actions(snapshot));
    std::vector<ui::MenuItem> looks;
    for (const TrayItem& item : items_) looks.push_back(item.look);
    ui::showPopupMenu(*renderer_, std::move(looks), x, y, [this](std::uint16_t id) {
      menuOpen_ = false;
      for (const TrayItem& item : items_) {
        if (item.look.id == id && item.action) startTask(item.action);
      }
    });
  }

  TrayActions actions(std::shared_ptr<const std::vector<ipc::SessionInfo>> snapshot) {
    TrayActions a;
    a.signIn = [this] {
      if (c_.loginInteractive) c_.loginInteractive();
    };
    a.openClient = [this] { openClientAction(); };
    a.sessions = [this, snapshot] { sessionsAction(*snapshot); };
    a.about = [this] {
      std::string base = c_.controller ? c_.controller->settings().base : "";
      if (base.empty()) base = c_.defaultBase;
      startTask([base, exe = c_.selfExe] { (void)hvlauncher::ShowAbout("host", base, exe); });
    };
    a.options = [this] { guiOptions(); };
    a.signOut = [this] { signOut(); };
    a.exit = [this, n = snapshot->size()] {
      if (!ui::questionBox(nullptr, "Harvelin", exitConfirmBody(n), ui::BoxIcon::question)) {
        return;
      }
      sys::Log("tray: Exit chosen");
      co::BlockOn(c_.io, sendShutdown(c_.sessiondAddr, c_.token, c_.daemonTimings));
      requestClose();
    };
    return a;
  }

  void openClientAction() {
    if (!c_.controller && authkey::readFile().empty()) {
      ui::messageBox(nullptr, "Harvelin", std::string(kLocalModeNote), ui::BoxIcon::info);
      return;
    }
    openClient(c_.selfExe);
  }

  void sessionsAction(const std::vector<ipc::SessionInfo>& snapshot) {
    const uitext::UiText& t = uitext::T();
    if (snapshot.empty()) {
      ui::messageBox(nullptr, std::string(t.SessionsTitle), std::string(t.SessionsEmpty),
                     ui::BoxIcon::info);
      return;
    }
    std::map<std::string, std::string> names;
    if (c_.controller) names = co::BlockOn(c_.io, c_.controller->sessionNames());
    const std::string id = ui::sessionsDialog(sessionRows(snapshot, &names));
    if (id.empty()) return;
    ipc::Request kill{.op = "kill", .token = c_.token, .id = id};
    (void)co::BlockOn(c_.io, dialIPC(c_.sessiondAddr, std::move(kill), c_.daemonTimings));
    sessmeta::Delete(id);
  }

  void guiOptions() {
    const auto boot = autostart::Enabled();
    OptionsState current{.name = optionsCurrentName(c_.controller.get()),
                         .language = uitext::savedLang(),
                         .agentNotify = agenthooks::AnyEnabled(),
                         .startOnBoot = boot && *boot};
    ui::OptionsValues shown{.name = current.name,
                            .language = languagePosition(current.language),
                            .agentNotify = current.agentNotify,
                            .startOnBoot = current.startOnBoot};
    OptionsSteps steps{
        .setLanguage =
            [](const std::string& code) {
              uitext::saveLang(code);
              uitext::applyLanguage();
            },
        .rename =
            [this](const std::string& name) {
              return co::BlockOn(c_.io, renameHostEverywhere(c_.controller, name));
            },
        .setAgentNotify = [](bool on) -> TextResult<void> {
          if (auto ec = agenthooks::SetAllEnabled(on, hvnotifyBinPath())) {
            return TextError{ec.message()};
          }
          return {};
        },
        .setStartOnBoot =
            [this](bool on) { return autostart::setAutostartEnabled(on, c_.selfExe); },
    };
    ui::optionsDialog(shown, [&](const ui::OptionsValues& v, const auto& showError) {
      OptionsState chosen{.name = trimName(v.name),
                          .language = v.language >= 0 && v.language <= 8
                                          ? std::string(kOptionLanguages[v.language])
                                          : std::string(uitext::kSystemLang),
                          .agentNotify = v.agentNotify,
                          .startOnBoot = v.startOnBoot};
      applyOptions(chosen, current, steps, showError);
    });
  }

  void signOut() {
    c_.controller->setTraySignOut(true);
    if (auto r = hvlauncher::RunLogout(c_.selfExe); !r) {
      c_.controller->setTraySignOut(false);
      return;
    }
    co::BlockOn(c_.io, sendShutdown(c_.sessiondAddr, c_.token, c_.daemonTimings));
    if (c_.logout) c_.logout();
    sys::Log("tray: signed out; the sign-in window takes over");
    if (auto r = hvlauncher::StartLoginHandoff(c_.selfExe); !r) {
      sys::Log("login hand-off: {}", r.error().text);
    }
    // From this worker: no destructors of the other threads' objects run (log lines are written
    // unbuffered, so none is lost).
    ::_exit(0);
  }

  const TrayConfig c_;
  std::unique_ptr<ui::MenuRenderer> renderer_;
  std::unique_ptr<ClickMachine> clicks_;
  std::unique_ptr<ui::TrayIcon> icon_;
  std::vector<TrayItem> items_;
  guint timer_ = 0;
  bool menuOpen_ = false;
  int menuX_ = -1, menuY_ = -1;  // where a context-menu request asked for the menu
};

}  // namespace

void openClient(const std::string& selfExe) {
  const auto slash = selfExe.rfind('/');
  if (selfExe.empty() || slash == std::string::npos) return;
  const std::string dir = selfExe.substr(0, slash + 1);
  for (const char* name : {"hvdesk", "Harvelin"}) {
    const std::string path = dir + sys::ExeName(name);
    if (::access(path.c_str(), X_OK) != 0) continue;
    (void)sys::Spawn(path, {}, {.detached = true});
    return;
  }
}

std::unique_ptr<TrayHost> makeTray(TrayConfig config) {
  if (!ui::initUi()) {
    sys::Log("tray: no display; running without a tray");
    return makeHeadlessTray();
  }
  g_set_prgname("harvelin");
  return std::make_unique<GtkTray>(std::move(config));
}

}  // namespace hv::hostd
