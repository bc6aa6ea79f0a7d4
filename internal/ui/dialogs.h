// The host's dialogs over GTK 3: message and question boxes, the live-sessions dialog and the
// Options dialog. Each function is called from a worker thread (never the UI thread), builds its
// window on the UI thread and waits for the answer; several can be open at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _GtkWindow;
struct _GdkPixbuf;

namespace hv::ui {

// An open dialog that boxes can be owned by: such a box blocks that dialog while it is up, and
// nothing else. None for a box of its own, which blocks nothing.
using Owner = _GtkWindow*;

enum class BoxIcon { info, warning, question, error };

// OK; returns when the box is closed. The text is shown as it is (never a format or markup).
void messageBox(Owner owner, const std::string& caption, const std::string& text, BoxIcon icon);
// Yes and No, No being the default (Return answers No); true for Yes.
bool questionBox(Owner owner, const std::string& caption, const std::string& text, BoxIcon icon);

// One row of the sessions dialog, in the table's column order, with the session's id.
struct SessionRow {
  std::string id, name, shell, status, online, idle;
};

// The table of `rows` with Terminate and Close; Terminate (or activating a row) asks the warning
// question about that row, and Yes closes the dialog with its id. "" when nothing was chosen.
std::string sessionsDialog(const std::vector<SessionRow>& rows);

struct OptionsValues {
  std::string name;
  int language = 0;  // position in the language list (0 = follow the system)
  bool agentNotify = false;
  bool startOnBoot = false;
};

// What Save does: runs on the calling worker while the dialog stays open (and insensitive);
// `showError` puts a box owned by the dialog and waits for it.
using ApplyOptions = std::function<void(
    const OptionsValues& chosen,
    const std::function<void(const std::string& caption, const std::string& text)>& showError)>;

// The Options dialog filled with `current`; Save runs `apply`, then the dialog closes. False
// when it was cancelled or closed, and at once when an Options dialog is open already (the open
// one stays as it is).
bool optionsDialog(const OptionsValues& current, const ApplyOptions& apply);

// The dialogs' window icon, made once; null when it cannot be made.
_GdkPixbuf* trayWalkIcon();

}  // namespace hv::ui
