// The dialogs on real GTK widgets (a display is needed: Xvfb in CI). The test's main thread is the
// UI thread; each case calls the dialogs from a worker, as the tray does, and drives the windows
// through the UI thread. Screenshots land in HV_UI_PNG_DIR when it is set.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/ui/dialogs.h"
#include "internal/ui/ui_thread.h"

namespace hv::ui {
namespace {

using namespace std::string_literals;

// Runs `body` on a worker while this (the UI) thread runs GTK until it is done.
void onWorker(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) gtk_main_iteration_do(TRUE);
  worker.join();
}

// Waits (on the worker) until `find` returns a widget on the UI thread.
GtkWidget* waitFor(const std::function<GtkWidget*()>& find) {
  for (int i = 0; i < 2000; ++i) {
    if (GtkWidget* w = postToUi(find).get()) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

// Waits (on the worker) until `window` has painted itself once more, for a screenshot.
void waitDrawn(GtkWidget* window) {
  postToUi([window] {
    g_object_set_data(G_OBJECT(window), "hv-drawn", nullptr);
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer) {
                             g_object_set_data(G_OBJECT(w), "hv-drawn", w);
                             return FALSE;
                           }),
                           nullptr);
    gtk_widget_queue_draw(window);
  }).get();
  waitFor([window] {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "hv-drawn"));
  });
}

std::vector<GtkWidget*> windowsWithTitle(const std::string& title) {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      out.push_back(GTK_WIDGET(l->data));
    }
  }
  g_list_free(all);
  return out;
}

// A shown toplevel window with this title (any of them when several), or null.
GtkWidget* windowTitled(const std::string& title) {
  auto all = windowsWithTitle(title);
  return all.empty() ? nullptr : all.back();
}

int windowsTitled(const std::string& title) {
  return static_cast<int>(windowsWithTitle(title).size());
}

GtkWidget* child(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* l = kids; l && !found; l = l->next) found = child(GTK_WIDGET(l->data), match);
  g_list_free(kids);
  return found;
}

GtkWidget* named(GtkWidget* root, const char* name) {
  return child(root, [name](GtkWidget* w) { return std::string(gtk_widget_get_name(w)) == name; });
}

// A key pressed in the window, as the keyboard would: the window's focus widget handles it.
void pressKey(GtkWidget* window, guint keyval) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  e->key.send_event = TRUE;
  e->key.keyval = keyval;
  e->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                        keyval, &keys, &n) &&
      n > 0) {
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(
      e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(e);
  gdk_event_free(e);
}

void screenshot(GtkWidget* window, const char* name) {
  const char* dir = std::getenv("HV_UI_PNG_DIR");
  if (!dir) return;
  g_mkdir_with_parents(dir, 0755);
  GdkWindow* w = gtk_widget_get_window(window);
  gdk_display_sync(gdk_display_get_default());
  GdkPixbuf* pb =
      gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (pb) {
    gdk_pixbuf_save(pb, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }
}

GtkResponseType respond(GtkWidget* box, GtkResponseType r) {
  gtk_dialog_response(GTK_DIALOG(box), r);
  return r;
}

class DialogsGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(initUi()) << "no display"; }
};

TEST_F(DialogsGui, QuestionBoxAnswersNoOnReturnAndYesOnYes) {
  bool first = true, second = false;
  onWorker([&] {
    std::thread([&] {
      GtkWidget* box = waitFor([] { return windowTitled("Harvelin"); });
      ASSERT_NE(box, nullptr);
      waitDrawn(box);
      postToUi([box] {
        screenshot(box, "question-box");
        pressKey(box, GDK_KEY_Return);
      }).get();
    }).detach();
    first = questionBox(nullptr, "Harvelin", "Quit?\n\n<b>%s %n</b>", BoxIcon::question);
    std::thread([&] {
      GtkWidget* box = waitFor([] { return windowTitled("Harvelin"); });
      ASSERT_NE(box, nullptr);
      postToUi([box] { respond(box, GTK_RESPONSE_YES); }).get();
    }).detach();
    second = questionBox(nullptr, "Harvelin", "Quit?", BoxIcon::question);
  });
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
}

TEST_F(DialogsGui, MessageTextIsShownAsWritten) {
  onWorker([&] {
    std::thread([&] {
      GtkWidget* box = waitFor([] { return windowTitled("Options…"); });
      ASSERT_NE(box, nullptr);
      const bool shown = postToUi([box] {
                           GtkWidget* label = child(box, [](GtkWidget* w) {
                             return GTK_IS_LABEL(w) &&
                                    std::string(gtk_label_get_text(GTK_LABEL(w))).find("rename") !=
                                        std::string::npos;
                           });
                           const bool ok =
                               label && std::string(gtk_label_get_text(GTK_LABEL(label))) ==
                                            "rename failed: <i>%s%s%n</i> & more";
                           respond(box, GTK_RESPONSE_OK);
                           return ok;
                         }).get();
      EXPECT_TRUE(shown);
    }).detach();
    messageBox(nullptr, "Options…", "rename failed: <i>%s%s%n</i> & more", BoxIcon::error);
  });
}

std::vector<SessionRow> someRows(std::size_t n) {
  std::vector<SessionRow> rows;
  rows.push_back({"id-first", "<b>build</b>", "bash", "● Attached", "2h", "5s"});
  rows.push_back({"id-long", std::string(10000, 'W'), "zsh", "Idle", "1m", "1m"});
  for (std::size_t i = 2; i < n; ++i) {
    rows.push_back({"id-" + std::to_string(i), "s" + std::to_string(i), "sh", "Idle", "1d", "1d"});
  }
  return rows;
}

TEST_F(DialogsGui, SessionsTerminateAsksAndNoKeepsTheDialog) {
  std::string chosen = "unset";
  onWorker([&] {
    std::thread([&] {
      GtkWidget* dialog = waitFor([] { return windowTitled("Sessions"); });
      ASSERT_NE(dialog, nullptr);
      waitDrawn(dialog);
      const std::string columns =
          postToUi([dialog] {
            screenshot(dialog, "sessions-dialog");
            GtkWidget* view = child(dialog, [](GtkWidget* w) { return GTK_IS_TREE_VIEW(w); });
            std::string out;
            for (int i = 0; i < 5; ++i) {
              GtkTreeViewColumn* c = gtk_tree_view_get_column(GTK_TREE_VIEW(view), i);
              out += std::string(gtk_tree_view_column_get_title(c)) + "/" +
                     std::to_string(gtk_tree_view_column_get_fixed_width(c)) + " ";
            }
            gtk_button_clicked(GTK_BUTTON(named(dialog, "terminate")));
            return out;
          }).get();
      EXPECT_EQ(columns, "Name/200 Shell/120 Status/110 Online/80 Idle/80 ");
      GtkWidget* ask = waitFor([] { return windowTitled("Terminate session"); });
      ASSERT_NE(ask, nullptr);
      waitDrawn(ask);
      postToUi([ask] {
        screenshot(ask, "terminate-question");
        pressKey(ask, GDK_KEY_Return);
      }).get();
      // No: the dialog stays; Terminate again, then Yes.
      GtkWidget* again =
          waitFor([dialog] { return windowsTitled("Terminate session") == 0 ? dialog : nullptr; });
      ASSERT_NE(again, nullptr);
      postToUi([dialog] { gtk_button_clicked(GTK_BUTTON(named(dialog, "terminate"))); }).get();
      ask = waitFor([] { return windowTitled("Terminate session"); });
      ASSERT_NE(ask, nullptr);
      postToUi([ask] { respond(ask, GTK_RESPONSE_YES); }).get();
    }).detach();
    chosen = sessionsDialog(someRows(1000));
  });
  EXPECT_EQ(chosen, "id-first");
  EXPECT_EQ(windowsTitled("Sessions"), 0);
}

TEST_F(DialogsGui, TwoSessionsDialogsAnswerTheirOwnCallers) {
  std::string a = "unset", b = "unset";
  auto rowsFor = [](std::string id) {
    auto rows = someRows(3);
    rows[0].id = std::move(id);
    return rows;
  };
  onWorker([&] {
    std::thread second([&] { b = sessionsDialog(rowsFor("b-first")); });
    std::thread([&] {
      GtkWidget* one = waitFor([] {
        auto all = windowsWithTitle("Sessions");
        return all.size() == 2 ? all[0] : nullptr;
      });
      ASSERT_NE(one, nullptr);
      // One is answered (Terminate, Yes) while the other stays open; then that one is closed.
      postToUi([one] { gtk_button_clicked(GTK_BUTTON(named(one, "terminate"))); }).get();
      GtkWidget* ask = waitFor([] { return windowTitled("Terminate session"); });
      ASSERT_NE(ask, nullptr);
      postToUi([ask] { respond(ask, GTK_RESPONSE_YES); }).get();
      GtkWidget* other = waitFor([] {
        auto all = windowsWithTitle("Sessions");
        return all.size() == 1 ? all[0] : nullptr;
      });
      ASSERT_NE(other, nullptr);
      postToUi([other] { gtk_window_close(GTK_WINDOW(other)); }).get();
    }).detach();
    a = sessionsDialog(rowsFor("a-first"));
    second.join();
  });
  EXPECT_TRUE((a == "a-first" && b.empty()) || (a.empty() && b == "b-first")) << a << " " << b;
}

TEST_F(DialogsGui, OptionsSaveAppliesWhileOpenAndShowsErrorsOwnedByIt) {
  OptionsValues got;
  bool applied = false, saved = false, cancelled = true;
  onWorker([&] {
    std::thread([&] {
      GtkWidget* d = waitFor([] { return windowTitled("Options…"); });
      ASSERT_NE(d, nullptr);
      // A second Options dialog does not open while this one is.
      EXPECT_FALSE(optionsDialog({}, [](const OptionsValues&, const auto&) { ADD_FAILURE(); }));
      waitDrawn(d);
      const std::string state =
          postToUi([d] {
            screenshot(d, "options-dialog");
            GtkWidget* name = named(d, "name");
            std::string s = gtk_entry_get_text(GTK_ENTRY(name));
            gtk_entry_set_text(GTK_ENTRY(name), "  new-name  ");
            GtkWidget* combo = child(d, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); });
            s += "/" + std::to_string(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)));
            gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 2);
            gtk_button_clicked(GTK_BUTTON(named(d, "save")));
            return s;
          }).get();
      EXPECT_EQ(state, "pc/6");
      GtkWidget* error = waitFor([d]() -> GtkWidget* {
        GList* all = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = all; l; l = l->next) {
          if (gtk_window_get_transient_for(GTK_WINDOW(l->data)) == GTK_WINDOW(d) &&
              gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_WIDGET(l->data);
          }
        }
        g_list_free(all);
        return found;
      });
      ASSERT_NE(error, nullptr);
      waitDrawn(error);
      postToUi([error] {
        screenshot(error, "options-error");
        respond(error, GTK_RESPONSE_OK);
      }).get();
    }).detach();
    saved = optionsDialog({.name = "pc", .language = 6, .agentNotify = true, .startOnBoot = false},
                          [&](const OptionsValues& v, const auto& showError) {
                            got = v;
                            applied = true;
                            showError("Options…", "rename failed: name taken");
                          });
    std::thread([&] {
      GtkWidget* d = waitFor([] { return windowTitled("Options…"); });
      ASSERT_NE(d, nullptr);
      postToUi([d] { gtk_button_clicked(GTK_BUTTON(named(d, "cancel"))); }).get();
    }).detach();
    cancelled = !optionsDialog({}, [&](const OptionsValues&, const auto&) { applied = false; });
  });
  EXPECT_TRUE(saved);
  EXPECT_TRUE(applied);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(got.name, "  new-name  ");
  EXPECT_EQ(got.language, 2);
  EXPECT_TRUE(got.agentNotify);
  EXPECT_FALSE(got.startOnBoot);
  EXPECT_EQ(windowsTitled("Options…"), 0);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(DialogsGui, OptionsShowTheWholeNameAndHoldWhatIsTypedToSixteenCharacters) {
  const std::string longName = "workstation-lab-0042";  // 20 characters, as Linux names often are
  struct Case {
    std::string current;
    bool overWhole;     // typed over the selected name, else at its end
    std::string typed;  // as typing or a paste puts it in
    std::string saved;
  };
  const Case cases[] = {
      {longName, false, "", longName},
      {longName, false, "x", longName},
      {longName, true, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
      {"pc", false, "-0123456789abcdefgh", "pc-0123456789abc"},
      {"日本", false, repeat("語", 20), "日本" + repeat("語", 14)},
  };
  for (const Case& c : cases) {
    std::string saved = "unset";
    onWorker([&] {
      std::thread([&] {
        GtkWidget* d = waitFor([] { return windowTitled("Options…"); });
        ASSERT_NE(d, nullptr);
        postToUi([&c, d] {
          GtkEditable* name = GTK_EDITABLE(named(d, "name"));
          if (c.overWhole) {
            gtk_editable_select_region(name, 0, -1);
            gtk_editable_delete_selection(name);
          }
          gint at = static_cast<gint>(g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(name)), -1));
          if (!c.typed.empty()) gtk_editable_insert_text(name, c.typed.c_str(), -1, &at);
          gtk_button_clicked(GTK_BUTTON(named(d, "save")));
        }).get();
      }).detach();
      optionsDialog({.name = c.current},
                    [&](const OptionsValues& v, const auto&) { saved = v.name; });
    });
    EXPECT_EQ(saved, c.saved) << c.current << " + " << c.typed;
  }
}

// A window of the UI thread that is no dialog's, as the tray's menu is; it counts the keys it
// gets.
struct Probe {
  GtkWidget* window = nullptr;
  int keys = 0;
};

gboolean countKey(GtkWidget*, GdkEventKey*, gpointer p) {
  ++*static_cast<int*>(p);
  return TRUE;
}

Probe* makeProbe() {
  return postToUi([] {
           auto* p = new Probe;
           p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
           gtk_window_set_title(GTK_WINDOW(p->window), "probe");
           gtk_widget_set_size_request(p->window, 120, 60);
           g_signal_connect(p->window, "key-press-event", G_CALLBACK(countKey), &p->keys);
           gtk_widget_show_all(p->window);
           return p;
         })
      .get();
}

void dropProbe(Probe* p) {
  postToUi([p] {
    gtk_widget_destroy(p->window);
    delete p;
  }).get();
}

TEST_F(DialogsGui, ABoxWithoutOwnerBlocksNothing) {
  bool answer = true;
  onWorker([&] {
    std::thread([&] {
      GtkWidget* box = waitFor([] { return windowTitled("Harvelin"); });
      ASSERT_NE(box, nullptr);
      Probe* probe = makeProbe();
      const bool boxStays = postToUi([probe] {
                              pressKey(probe->window, GDK_KEY_a);
                              return windowsTitled("Harvelin") == 1;
                            }).get();
      EXPECT_EQ(probe->keys, 1) << "the other window gets its key while the box is up";
      EXPECT_TRUE(boxStays);
      dropProbe(probe);
      postToUi([box] { respond(box, GTK_RESPONSE_NO); }).get();
    }).detach();
    answer = questionBox(nullptr, "Harvelin", "Quit?", BoxIcon::question);
  });
  EXPECT_FALSE(answer);
}

TEST_F(DialogsGui, ABoxOwnedByADialogBlocksThatDialogOnly) {
  std::string chosen = "unset";
  onWorker([&] {
    std::thread([&] {
      GtkWidget* dialog = waitFor([] { return windowTitled("Sessions"); });
      ASSERT_NE(dialog, nullptr);
      auto* ownerKeys = new int(0);
      postToUi([dialog, ownerKeys] {
        g_signal_connect_data(
            dialog, "key-press-event", G_CALLBACK(countKey), ownerKeys,
            +[](gpointer p, GClosure*) { delete static_cast<int*>(p); }, GConnectFlags{});
        gtk_button_clicked(GTK_BUTTON(named(dialog, "terminate")));
      }).get();
      GtkWidget* ask = waitFor([] { return windowTitled("Terminate session"); });
      ASSERT_NE(ask, nullptr);
      Probe* probe = makeProbe();
      const int toOwner = postToUi([probe, dialog, ownerKeys] {
                            pressKey(probe->window, GDK_KEY_a);
                            pressKey(dialog, GDK_KEY_a);
                            return *ownerKeys;
                          }).get();
      EXPECT_EQ(probe->keys, 1) << "another window gets its key while the dialog's box is up";
      EXPECT_EQ(toOwner, 0) << "the dialog that owns the box does not";
      EXPECT_EQ(windowsTitled("Terminate session"), 1);
      dropProbe(probe);
      postToUi([ask] { respond(ask, GTK_RESPONSE_NO); }).get();
      waitFor([dialog] { return windowsTitled("Terminate session") == 0 ? dialog : nullptr; });
      postToUi([dialog] { gtk_window_close(GTK_WINDOW(dialog)); }).get();
    }).detach();
    chosen = sessionsDialog(someRows(2));
  });
  EXPECT_EQ(chosen, "");
}

TEST_F(DialogsGui, OptionsLanguageNamesAreDrawnWithTheirOwnGlyphs) {
  std::string missing = "unset";
  onWorker([&] {
    std::thread([&] {
      GtkWidget* d = waitFor([] { return windowTitled("Options…"); });
      ASSERT_NE(d, nullptr);
      missing = postToUi([d] {
                  GtkWidget* combo = child(d, [](GtkWidget* w) { return GTK_IS_COMBO_BOX(w); });
                  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
                  std::string out;
                  GtkTreeIter it;
                  for (bool more = gtk_tree_model_get_iter_first(model, &it); more;
                       more = gtk_tree_model_iter_next(model, &it)) {
                    gchar* label = nullptr;
                    gtk_tree_model_get(model, &it, 0, &label, -1);
                    PangoLayout* layout = gtk_widget_create_pango_layout(combo, label);
                    // A character no font has is drawn as a box.
                    if (pango_layout_get_unknown_glyphs_count(layout) > 0) out += label + " "s;
                    g_object_unref(layout);
                    g_free(label);
                  }
                  return out;
                }).get();
      postToUi([d] { gtk_button_clicked(GTK_BUTTON(named(d, "cancel"))); }).get();
    }).detach();
    optionsDialog({.name = "pc"}, [](const OptionsValues&, const auto&) {});
  });
  EXPECT_EQ(missing, "") << "drawn as boxes";
}

}  // namespace
}  // namespace hv::ui
