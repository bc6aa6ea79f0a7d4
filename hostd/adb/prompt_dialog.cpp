#include "hostd/adb/prompt_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostd/adb/pairing_code.h"
#include "hostd/adb/prompt_code.h"

namespace hv::hostd {
namespace {

// Client area, positions and sizes in pixels.
constexpr int kWidth = 452, kHeight = 214;
constexpr int kCellX = 74, kCellStep = 52, kCellY = 72, kCellWidth = 44, kCellHeight = 60;

struct Dialog {
  PairingCode code;
  GtkWidget* cells[PairingCode::kLength] = {};
  GtkWidget* ok = nullptr;
  int status = 1;
};

void refresh(Dialog& d) {
  for (std::size_t i = 0; i < PairingCode::kLength; ++i) {
    gtk_label_set_text(GTK_LABEL(d.cells[i]), d.code.cell(i).c_str());
  }
  gtk_widget_set_sensitive(d.ok, d.code.complete());
}

void accept(Dialog& d) {
  if (!d.code.complete()) return;
  std::printf("%s\n", d.code.digits().c_str());
  std::fflush(stdout);
  d.status = 0;
  gtk_main_quit();
}

// Seen by the window before any of its widgets.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& d = *static_cast<Dialog*>(data);
  const PairingKey key = pairingKeyOf(event->keyval);
  switch (key.kind) {
    case PairingKey::Kind::confirm:
      accept(d);
      return TRUE;
    case PairingKey::Kind::cancel:
      gtk_main_quit();
      return TRUE;
    default:
      if (!d.code.press(key)) return FALSE;
      refresh(d);
      return TRUE;
  }
}

GtkWidget* placed(GtkWidget* fixed, GtkWidget* w, int x, int y, int width, int height) {
  gtk_widget_set_size_request(w, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), w, x, y);
  return w;
}

GtkWidget* button(GtkWidget* fixed, const char* label, int x) {
  GtkWidget* b = gtk_button_new_with_label(label);
  gtk_widget_set_can_focus(b, FALSE);  // keys stay with the window
  return placed(fixed, b, x, 167, 90, 30);
}

int runDialog(const std::string& title, const std::string& message) {
  // No arguments for GTK to take options from: the title and message are the caller's text.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  Dialog d;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), fixed);

  GtkWidget* text = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_yalign(GTK_LABEL(text), 0);
  placed(fixed, text, 18, 16, 420, 48);

  PangoAttrList* big = pango_attr_list_new();
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold 20");
  pango_attr_list_insert(big, pango_attr_font_desc_new(font));
  pango_font_description_free(font);
  for (std::size_t i = 0; i < PairingCode::kLength; ++i) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    d.cells[i] = gtk_label_new("");
    gtk_label_set_attributes(GTK_LABEL(d.cells[i]), big);
    gtk_container_add(GTK_CONTAINER(frame), d.cells[i]);
    placed(fixed, frame, kCellX + kCellStep * static_cast<int>(i), kCellY, kCellWidth, kCellHeight);
  }
  pango_attr_list_unref(big);

  d.ok = button(fixed, "OK", 252);
  GtkWidget* cancel = button(fixed, "Cancel", 350);
  g_signal_connect_swapped(d.ok, "clicked", G_CALLBACK(+[](Dialog* d) { accept(*d); }), &d);
  g_signal_connect(cancel, "clicked", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), &d);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);

  refresh(d);
  gtk_widget_show_all(window);
  gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
  gtk_main();
  return d.status;
}

}  // namespace

void maybeRunPromptCode(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], kPromptCodeMode) != 0) return;
  std::exit(runDialog(argv[2], argv[3]));
}

}  // namespace hv::hostd
