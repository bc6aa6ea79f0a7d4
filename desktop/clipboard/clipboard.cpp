#include "desktop/clipboard/clipboard.h"

#include <gtk/gtk.h>

#include <ctime>
#include <memory>
#include <optional>

#include "desktop/utility.h"
#include "internal/sys/paths.h"
#include "internal/webwin/window_job.h"

namespace hv::desktop {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr const char* kURIList = "text/uri-list";
constexpr const char* kGnomeCopied = "x-special/gnome-copied-files";

// The clipboard's image: PNG bytes as offered, or an image GTK decoded from another format.
struct Picture {
  std::string png;
  GdkPixbuf* pixbuf = nullptr;

  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() {
    if (pixbuf) g_object_unref(pixbuf);
  }

  std::string Png() const {
    if (!pixbuf) return png;
    gchar* buf = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buf, &size, "png", nullptr, nullptr)) return "";
    std::string out(buf, size);
    g_free(buf);
    return out;
  }
};
using PictureP = std::shared_ptr<Picture>;

struct URIText {
  bool gnomeCopied = false;
  std::string text;
};
using MaybeURIs = std::optional<URIText>;

bool offers(GdkAtom* targets, gint n, const char* name) {
  GdkAtom want = gdk_atom_intern_static_string(name);
  for (gint i = 0; i < n; ++i) {
    if (targets[i] == want) return true;
  }
  return false;
}

// A heap copy of an answer that travels through a GTK callback's user data.
template <class T>
gpointer carry(webwin::Answer<T> a) {
  return new webwin::Answer<T>(std::move(a));
}
template <class T>
std::unique_ptr<webwin::Answer<T>> take(gpointer p) {
  return std::unique_ptr<webwin::Answer<T>>(static_cast<webwin::Answer<T>*>(p));
}

std::string selectionBytes(GtkSelectionData* data) {
  if (!data) return "";
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  if (!bytes || length <= 0) return "";
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// A picture of PNG bytes or of a decoded image (referenced); null when it has neither.
void answerPicture(webwin::Answer<PictureP>& a, std::string png, GdkPixbuf* pixbuf) {
  if (png.empty() && !pixbuf) return a->set_value(nullptr);
  auto picture = std::make_shared<Picture>();
  picture->png = std::move(png);
  if (pixbuf) picture->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  a->set_value(std::move(picture));
}

// Window's thread: the image, or null.
void requestImage(webwin::Answer<PictureP> answer) {
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(
      clip,
      [](GtkClipboard* c, GdkAtom* targets, gint n, gpointer p) {
        auto a = take<PictureP>(p);
        if (offers(targets, n, "image/png")) {
          gtk_clipboard_request_contents(
              c, gdk_atom_intern_static_string("image/png"),
              [](GtkClipboard*, GtkSelectionData* data, gpointer q) {
                std::string bytes = selectionBytes(data);
                const bool png = bytes.starts_with(kPngSignature);
                answerPicture(*take<PictureP>(q), png ? std::move(bytes) : "", nullptr);
              },
              carry(std::move(*a)));
          return;
        }
        if (targets && gtk_targets_include_image(targets, n, FALSE)) {
          gtk_clipboard_request_image(
              c,
              [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer q) {
                answerPicture(*take<PictureP>(q), "", pixbuf);
              },
              carry(std::move(*a)));
          return;
        }
        (*a)->set_value(nullptr);
      },
      carry(std::move(answer)));
}

void gotURIList(GtkClipboard*, GtkSelectionData* data, gpointer p) {
  (*take<MaybeURIs>(p))->set_value(URIText{false, selectionBytes(data)});
}
void gotGnomeCopied(GtkClipboard*, GtkSelectionData* data, gpointer p) {
  (*take<MaybeURIs>(p))->set_value(URIText{true, selectionBytes(data)});
}

// Window's thread: the copied files' URI list, or nothing.
void requestFiles(webwin::Answer<MaybeURIs> answer) {
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(
      clip,
      [](GtkClipboard* c, GdkAtom* targets, gint n, gpointer p) {
        auto a = take<MaybeURIs>(p);
        const bool uriList = offers(targets, n, kURIList);
        if (!uriList && !offers(targets, n, kGnomeCopied)) return (*a)->set_value(std::nullopt);
        gtk_clipboard_request_contents(
            c, gdk_atom_intern_static_string(uriList ? kURIList : kGnomeCopied),
            uriList ? gotURIList : gotGnomeCopied, carry(std::move(*a)));
      },
      carry(std::move(answer)));
}

// Window's thread: offers `uri` as one copied file until another program takes the clipboard.
void offerFile(const std::string& uri, webwin::Answer<bool> answer) {
  static const GtkTargetEntry kTargets[] = {
      {const_cast<gchar*>(kURIList), 0, 0},
      {const_cast<gchar*>(kGnomeCopied), 0, 1},
  };
  auto* held = new std::string(uri);
  gboolean ok = gtk_clipboard_set_with_data(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kTargets, G_N_ELEMENTS(kTargets),
      [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
        const auto& uri = *static_cast<std::string*>(p);
        std::string text = info == 1 ? "copy\n" + uri : uri + "\r\n";
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(text.data()),
                               static_cast<gint>(text.size()));
      },
      [](GtkClipboard*, gpointer p) { delete static_cast<std::string*>(p); }, held);
  if (!ok) delete held;
  answer->set_value(ok);
}

std::int64_t nowNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

void Clipboard::Start() {
  auto dir = sys::PrivateTempDir();
  if (dir) removeOldClipFiles(*dir, std::time(nullptr) - 24 * 3600);
}

std::string Clipboard::ImageFile() {
  auto asked = webwin::AskWindow<PictureP>(window_, requestImage);
  PictureP picture = webwin::AwaitAnswer<PictureP>(asked, kWait, nullptr);
  if (!picture) return "";
  std::string png = picture->Png();
  if (png.empty()) return "";
  auto dir = sys::PrivateTempDir();
  // The page pastes this path as it is.
  if (!dir || shellQuote(*dir) != *dir) return "";
  return writeClipFile(*dir, png, nowNanos());
}

std::string Clipboard::BitmapToFile() {
  std::string path = ImageFile();
  if (path.empty()) return "";
  auto asked = webwin::AskWindow<bool>(
      window_, [uri = fileURI(path)](webwin::Answer<bool> a) { offerFile(uri, std::move(a)); });
  return webwin::AwaitAnswer(asked, kWait, false) ? path : "";
}

std::string Clipboard::Files() {
  auto asked = webwin::AskWindow<MaybeURIs>(window_, requestFiles);
  MaybeURIs uris = webwin::AwaitAnswer<MaybeURIs>(asked, kWait, std::nullopt);
  if (!uris) return "";
  return shellJoin(pathsFromURIList(uris->text, uris->gnomeCopied));
}

}  // namespace hv::desktop
