#include "internal/agenthooks/notify_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include <boost/json/parse.hpp>

#include "internal/sys/file.h"

namespace hv::agenthooks {
namespace {

boost::json::value parseLenient(std::string_view json) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec, {}, options);
  return ec ? boost::json::value() : v;
}

std::string_view textOf(const boost::json::value* v) {
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// A transcript line's answer: for an assistant line, its first text item that is not blank.
std::optional<std::string> assistantText(std::string_view line) {
  if (sys::TrimSpace(line).empty()) return std::nullopt;
  const boost::json::value v = parseLenient(line);
  const boost::json::object* entry = v.if_object();
  if (!entry) return std::nullopt;
  const boost::json::value* message = entry->if_contains("message");
  const boost::json::object* body = message ? message->if_object() : nullptr;
  const bool assistant = textOf(entry->if_contains("type")) == "assistant" ||
                         (body && textOf(body->if_contains("role")) == "assistant");
  const boost::json::value* content = body ? body->if_contains("content") : nullptr;
  if (!assistant || !content || !content->is_array()) return std::nullopt;
  for (const boost::json::value& item : content->get_array()) {
    const boost::json::object* o = item.if_object();
    if (!o || textOf(o->if_contains("type")) != "text") continue;
    std::string_view text = sys::TrimSpace(textOf(o->if_contains("text")));
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

// Offers the lines of `text` to `take`, last first, until it returns a value.
std::optional<std::string> lastOf(std::string_view text,
                                  std::optional<std::string> (*take)(std::string_view)) {
  for (std::size_t end = text.size();;) {
    std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    if (auto got = take(text.substr(begin, end - begin))) return got;
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

}  // namespace

std::string shortenText(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (++chars > kTextLimit) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

Payload::Payload(std::string_view json) {
  boost::json::value v = parseLenient(json);
  if (v.is_object()) object_ = std::move(v.get_object());
}

std::string Payload::operator[](std::string_view key) const {
  return std::string(textOf(object_.if_contains(key)));
}

std::string shownText(const Payload& payload, std::string_view key) {
  const std::string text = payload[key];
  return shortenText(text.empty() ? payload["cwd"] : text);
}

std::string firstArgExcept(std::span<const std::string> args,
                           std::initializer_list<std::string_view> skip) {
  for (const std::string& a : args) {
    if (!a.empty() && std::find(skip.begin(), skip.end(), a) == skip.end()) return a;
  }
  return "";
}

std::string lastAssistantText(const std::string& path, TranscriptTimings timings) {
  if (path.empty()) return "";
  off_t last = -1;
  for (int look = 0; look < 12; ++look) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size == last) break;
    last = st.st_size;
    std::this_thread::sleep_for(timings.pause);
  }
  return readLastAssistantText(path);
}

std::string readLastAssistantText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::optional<std::string> found;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // `held` is the file from `pos` up to the lines already looked at. Its first line may
    // continue in front of `pos`; every line after it is whole. Chunks double, so a long line
    // costs linear time.
    off_t pos = st.st_size;
    std::string held;
    for (std::size_t chunk = 64 << 10; !found;) {
      std::size_t whole = pos == 0 ? 0 : held.find('\n');
      if (whole != std::string::npos) {
        whole += pos == 0 ? 0 : 1;
        found = lastOf(std::string_view(held).substr(whole), assistantText);
        held.resize(whole);
      }
      if (pos == 0) break;
      std::size_t n = std::min<off_t>(chunk, pos);
      std::string piece(n, '\0');
      if (pread(fd, piece.data(), n, pos - n) != static_cast<ssize_t>(n)) break;
      pos -= n;
      held.insert(0, piece);
      chunk *= 2;
    }
  }
  close(fd);
  return found ? shortenText(*found) : "";
}

}  // namespace hv::agenthooks
