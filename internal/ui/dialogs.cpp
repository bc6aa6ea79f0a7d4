#include "internal/ui/dialogs.h"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>

#include "internal/ui/menu_render.h"
#include "internal/ui/tray_icon.h"
#include "internal/ui/ui_thread.h"
#include "internal/uitext/fill.h"
#include "internal/uitext/language.h"

namespace hv::ui {
namespace {

std::string text(std::string_view s) {
  return std::string(s);
}

GtkMessageType messageType(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::info:
      return GTK_MESSAGE_INFO;
    case BoxIcon::warning:
      return GTK_MESSAGE_WARNING;
    case BoxIcon::question:
      return GTK_MESSAGE_QUESTION;
    case BoxIcon::error:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_OTHER;
}

// Centred on the screen and brought to the front, above other windows for a moment.
void bringToFront(GtkWindow* w) {
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_widget_show_all(GTK_WIDGET(w));
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_keep_above(w, FALSE);
  gtk_window_present(w);
}

void setIcon(GtkWindow* w) {
  if (GdkPixbuf* icon = trayWalkIcon()) gtk_window_set_icon(w, icon);
}

// A dialog that owns boxes is a window group of its own: its boxes are modal within the group,
// so they block that dialog only, never the menu or the other dialogs.
void ownGroup(GtkWindow* dialog) {
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, dialog);
  g_object_unref(group);  // the dialog holds it
}

// A box whose answer `done` receives (true for OK or Yes); UI thread. A box without an owner
// blocks nothing.
void showBox(Owner owner, const std::string& caption, const std::string& body, BoxIcon icon,
             bool yesNo, std::function<void(bool)> done) {
  GtkWidget* box = gtk_message_dialog_new(
      owner,
      owner ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
            : GtkDialogFlags{},
      messageType(icon), yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", body.c_str());
  if (owner) gtk_window_group_add_window(gtk_window_get_group(owner), GTK_WINDOW(box));
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  setIcon(GTK_WINDOW(box));
  if (yesNo) {
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
  }
  auto* fn = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* f = static_cast<std::function<void(bool)>*>(data);
        const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
        auto call = std::move(*f);
        gtk_widget_destroy(GTK_WIDGET(d));
        if (call) call(yes);
      }),
      fn, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags{});
  bringToFront(GTK_WINDOW(box));
  if (yesNo) {
    // Return presses the focused button: No.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO));
  }
}

bool waitBox(Owner owner, const std::string& caption, const std::string& body, BoxIcon icon,
             bool yesNo) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  postToUiAsync([=] {
    showBox(owner, caption, body, icon, yesNo, [answer](bool yes) { answer->set_value(yes); });
  });
  return future.get();
}

GtkWidget* label(const std::string& s, double points, bool bold, const Rgb* color) {
  GtkWidget* l = gtk_label_new(s.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_size_new(static_cast<int>(points * PANGO_SCALE)));
  if (bold) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  if (color) {
    pango_attr_list_insert(
        attrs, pango_attr_foreground_new(color->r * 257, color->g * 257, color->b * 257));
  }
  gtk_label_set_attributes(GTK_LABEL(l), attrs);
  pango_attr_list_unref(attrs);
  return l;
}

void margins(GtkWidget* w, int left, int top, int right, int bottom) {
  gtk_widget_set_margin_start(w, left);
  gtk_widget_set_margin_top(w, top);
  gtk_widget_set_margin_end(w, right);
  gtk_widget_set_margin_bottom(w, bottom);
}

GtkWidget* button(std::string_view s, int w, int h) {
  GtkWidget* b = gtk_button_new_with_label(text(s).c_str());
  gtk_widget_set_size_request(b, w, h);
  return b;
}

// The sessions dialog's state, owned by its window.
struct Sessions {
  GtkWidget* window = nullptr;
  GtkTreeView* view = nullptr;
  std::vector<SessionRow> rows;
  std::shared_ptr<std::promise<std::string>> answer;
  bool asking = false;
  bool answered = false;

  void close(std::string id) {
    if (answered) return;
    answered = true;
    answer->set_value(std::move(id));
    gtk_widget_destroy(window);
  }

  void terminate() {
    if (asking || answered) return;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
    if (!gtk_tree_selection_get_selected(sel, &model, &iter)) return;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    const SessionRow& row = rows[index];
    const uitext::UiText& t = uitext::T();
    asking = true;
    showBox(GTK_WINDOW(window), text(t.TerminateSessionTitle),
            uitext::Fill(t.TerminateConfirmDetailed, {row.name, row.shell, row.status, row.online}),
            BoxIcon::warning, true, [this, id = row.id](bool yes) {
              asking = false;
              if (yes) close(id);
            });
  }
};

}  // namespace

GdkPixbuf* trayWalkIcon() {
  static GdkPixbuf* cached = nullptr;
  if (!cached) {
    cairo_surface_t* s = drawTrayImage(64);
    cached = gdk_pixbuf_get_from_surface(s, 0, 0, 64, 64);
    cairo_surface_destroy(s);
  }
  return cached;
}

void messageBox(Owner owner, const std::string& caption, const std::string& body, BoxIcon icon) {
  (void)waitBox(owner, caption, body, icon, false);
}

bool questionBox(Owner owner, const std::string& caption, const std::string& body, BoxIcon icon) {
  return waitBox(owner, caption, body, icon, true);
}

std::string sessionsDialog(const std::vector<SessionRow>& rows) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  postToUiAsync([rows, answer] {
    const uitext::UiText& t = uitext::T();
    auto* s = new Sessions{.rows = rows, .answer = answer};
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    s->window = w;
    ownGroup(GTK_WINDOW(w));
    gtk_window_set_title(GTK_WINDOW(w), text(t.SessionsTitle).c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), 680, 420);
    gtk_widget_set_size_request(w, 680, 420);
    setIcon(GTK_WINDOW(w));
    g_object_set_data_full(
        G_OBJECT(w), "hv-sessions", s, +[](gpointer p) { delete static_cast<Sessions*>(p); });
    g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                       static_cast<Sessions*>(p)->close("");
                       return TRUE;
                     }),
                     s);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    margins(box, 18, 16, 18, 16);
    gtk_container_add(GTK_CONTAINER(w), box);
    gtk_box_pack_start(GTK_BOX(box), label(text(t.SessionsLiveHeading), 11, true, nullptr), FALSE,
                       FALSE, 0);
    const Rgb hintColor{110, 110, 110};
    gtk_box_pack_start(
        GTK_BOX(box),
        label(uitext::Fill(t.SessionsRunningHint, {rows.size()}), 9, false, &hintColor), FALSE,
        FALSE, 0);

    GtkListStore* store = gtk_list_store_new(5, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                             G_TYPE_STRING, G_TYPE_STRING);
    for (const SessionRow& r : rows) {
      GtkTreeIter iter;
      gtk_list_store_append(store, &iter);
      gtk_list_store_set(store, &iter, 0, r.name.c_str(), 1, r.shell.c_str(), 2, r.status.c_str(),
                         3, r.online.c_str(), 4, r.idle.c_str(), -1);
    }
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    s->view = GTK_TREE_VIEW(view);
    struct Column {
      std::string_view title;
      int width;
      bool right;
    };
    const Column columns[] = {{t.ColName, 200, false},
                              {t.ColShell, 120, false},
                              {t.ColStatus, 110, false},
                              {t.StatusOnline, 80, true},
                              {t.StatusIdle, 80, true}};
    for (int i = 0; i < 5; ++i) {
      GtkCellRenderer* cell = gtk_cell_renderer_text_new();
      gtk_cell_renderer_set_fixed_size(cell, -1, 30);
      if (columns[i].right) g_object_set(cell, "xalign", 1.0, nullptr);
      GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(
          text(columns[i].title).c_str(), cell, "text", i, nullptr);
      gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(col, columns[i].width);
      gtk_tree_view_column_set_resizable(col, TRUE);
      gtk_tree_view_column_set_reorderable(col, TRUE);
      if (columns[i].right) gtk_tree_view_column_set_alignment(col, 1.0);
      gtk_tree_view_column_set_expand(col, i == 4);
      gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    }
    g_signal_connect(view, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer p) {
                       static_cast<Sessions*>(p)->terminate();
                     }),
                     s);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroll, -1, 280);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* terminate = button(t.TerminateButton, 110, 34);
    GtkWidget* closeButton = button(t.CloseButton, 96, 34);
    gtk_widget_set_name(terminate, "terminate");
    gtk_widget_set_name(closeButton, "close");
    g_signal_connect(
        terminate, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer p) { static_cast<Sessions*>(p)->terminate(); }), s);
    g_signal_connect(
        closeButton, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer p) { static_cast<Sessions*>(p)->close(""); }), s);
    gtk_box_pack_start(GTK_BOX(buttons), terminate, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), closeButton, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

    GtkTreePath* first = gtk_tree_path_new_first();
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(s->view), first);
    gtk_tree_view_set_cursor(s->view, first, nullptr, FALSE);
    gtk_tree_path_free(first);
    bringToFront(GTK_WINDOW(w));
  });
  return future.get();
}

namespace {

std::atomic<bool> optionsDialogOpen{false};

struct Options {
  GtkWidget* window = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* language = nullptr;
  GtkWidget* agent = nullptr;
  GtkWidget* boot = nullptr;
  std::shared_ptr<std::promise<std::optional<OptionsValues>>> answer;
  bool answered = false;

  void finish(std::optional<OptionsValues> v) {
    if (answered) return;
    answered = true;
    answer->set_value(std::move(v));
  }
  OptionsValues read() const {
    OptionsValues v;
    v.name = gtk_entry_get_text(GTK_ENTRY(name));
    v.language = gtk_combo_box_get_active(GTK_COMBO_BOX(language));
    v.agentNotify = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(agent));
    v.startOnBoot = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(boot));
    return v;
  }
};

// The host name field shows the current name whole, however long; what is typed or pasted into
// it is cut so that the name stays within the limit of a new name.
constexpr glong kNameLimit = 16;

void limitNameInsert(GtkEditable* entry, const gchar* text, gint length, gint* position, gpointer) {
  const glong have = g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(entry)), -1);
  const glong adding = g_utf8_strlen(text, length);
  if (have + adding <= kNameLimit) return;
  g_signal_stop_emission_by_name(entry, "insert-text");
  if (have >= kNameLimit) {
    gtk_widget_error_bell(GTK_WIDGET(entry));
    return;
  }
  const gchar* end = g_utf8_offset_to_pointer(text, kNameLimit - have);
  g_signal_handlers_block_by_func(entry, reinterpret_cast<gpointer>(limitNameInsert), nullptr);
  gtk_editable_insert_text(entry, text, static_cast<gint>(end - text), position);
  g_signal_handlers_unblock_by_func(entry, reinterpret_cast<gpointer>(limitNameInsert), nullptr);
}

// A check box with its grey hint below it, indented by 20.
GtkWidget* checkGroup(std::string_view title, std::string_view hint, bool on, GtkWidget** check) {
  GtkWidget* group = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  *check = gtk_check_button_new_with_label(text(title).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(*check), on);
  gtk_box_pack_start(GTK_BOX(group), *check, FALSE, FALSE, 0);
  const Rgb grey{96, 96, 96};
  GtkWidget* hintLabel = label(text(hint), 9, false, &grey);
  gtk_label_set_line_wrap(GTK_LABEL(hintLabel), TRUE);
  gtk_widget_set_margin_start(hintLabel, 20);
  gtk_box_pack_start(GTK_BOX(group), hintLabel, FALSE, FALSE, 0);
  return group;
}

}  // namespace

bool optionsDialog(const OptionsValues& current, const ApplyOptions& apply) {
  bool expected = false;
  if (!optionsDialogOpen.compare_exchange_strong(expected, true)) return false;
  // Open from here until the dialog is gone, its changes applied.
  struct Reset {
    ~Reset() { optionsDialogOpen = false; }
  } reset;
  auto answer = std::make_shared<std::promise<std::optional<OptionsValues>>>();
  auto future = answer->get_future();
  std::promise<Owner> made;
  auto ownerFuture = made.get_future();
  postToUiAsync([current, answer, &made] {
    const uitext::UiText& t = uitext::T();
    auto* o = new Options{.answer = answer};
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    o->window = w;
    ownGroup(GTK_WINDOW(w));
    made.set_value(GTK_WINDOW(w));
    gtk_window_set_title(GTK_WINDOW(w), text(t.TrayOptions).c_str());
    gtk_widget_set_size_request(w, 390, -1);
    gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    setIcon(GTK_WINDOW(w));
    g_object_set_data_full(
        G_OBJECT(w), "hv-options", o, +[](gpointer p) { delete static_cast<Options*>(p); });
    g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget* win, GdkEvent*, gpointer p) {
                       auto* opts = static_cast<Options*>(p);
                       if (!opts->answered) {
                         opts->finish(std::nullopt);
                         gtk_widget_destroy(win);
                       }
                       return TRUE;
                     }),
                     o);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    margins(box, 18, 16, 18, 16);
    gtk_container_add(GTK_CONTAINER(w), box);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 10);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gtk_grid_attach(GTK_GRID(grid), label(text(t.SettingsHostNameLabel), 9, false, nullptr), 0, 0,
                    1, 1);
    o->name = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(o->name), current.name.c_str());
    g_signal_connect(o->name, "insert-text", G_CALLBACK(limitNameInsert), nullptr);
    gtk_entry_set_activates_default(GTK_ENTRY(o->name), TRUE);
    gtk_widget_set_hexpand(o->name, TRUE);
    gtk_widget_set_name(o->name, "name");
    gtk_grid_attach(GTK_GRID(grid), o->name, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), label(text(t.OptionsLanguage), 9, false, nullptr), 0, 1, 1, 1);
    o->language = gtk_combo_box_text_new();
    for (std::string_view l :
         {t.LangSystem, t.LangEnglish, t.LangGerman, t.LangFrench, t.LangSpanish, t.LangChinese,
          t.LangTradChinese, t.LangJapanese, t.LangKorean}) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(o->language), text(l).c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(o->language),
                             current.language >= 0 && current.language <= 8 ? current.language : 0);
    gtk_grid_attach(GTK_GRID(grid), o->language, 1, 1, 1, 1);
    gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);

    gtk_box_pack_start(
        GTK_BOX(box),
        checkGroup(t.OptionsAgentNotify, t.OptionsAgentNotifyHint, current.agentNotify, &o->agent),
        FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(box),
        checkGroup(t.OptionsStartOnBoot, t.OptionsStartOnBootHint, current.startOnBoot, &o->boot),
        FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* cancel = button(t.CancelButton, 84, 26);
    GtkWidget* save = button(t.SettingsSaveButton, 84, 26);
    gtk_widget_set_name(cancel, "cancel");
    gtk_widget_set_name(save, "save");
    gtk_box_pack_end(GTK_BOX(buttons), save, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    gtk_widget_set_can_default(save, TRUE);
    gtk_window_set_default(GTK_WINDOW(w), save);
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                       auto* opts = static_cast<Options*>(p);
                       opts->finish(std::nullopt);
                       gtk_widget_destroy(opts->window);
                     }),
                     o);
    g_signal_connect(save, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                       auto* opts = static_cast<Options*>(p);
                       if (opts->answered) return;
                       gtk_widget_set_sensitive(opts->window, FALSE);
                       opts->finish(opts->read());
                     }),
                     o);
    bringToFront(GTK_WINDOW(w));
  });
  Owner owner = ownerFuture.get();
  std::optional<OptionsValues> chosen = future.get();
  if (!chosen) return false;
  apply(*chosen, [owner](const std::string& caption, const std::string& body) {
    messageBox(owner, caption, body, BoxIcon::error);
  });
  postToUi([owner] { gtk_widget_destroy(GTK_WIDGET(owner)); }).get();
  return true;
}

}  // namespace hv::ui
