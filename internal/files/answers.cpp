#include "internal/files/answers.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/jsonw/jsonw.h"

namespace hv::files {

namespace {

namespace json = boost::json;

std::string stringField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

template <typename T>
std::string answer(const Result<T>& r, std::string (*encode)(const T&)) {
  return r ? encode(*r) : encodeError(r.error().message());
}

}  // namespace

FolderArgs decodeFolderArgs(std::string_view payload) {
  error_code ec;
  const json::value v = json::parse(json::string_view(payload.data(), payload.size()), ec);
  const json::object* o = ec ? nullptr : v.if_object();
  if (!o) return {};
  return {stringField(*o, "root"), stringField(*o, "rel"), stringField(*o, "name")};
}

std::optional<std::string> AnswerFolderOp(Service& svc, std::string_view type,
                                          const FolderArgs& a) {
  const auto listing = &launch::EncodeDirListing;
  if (type == "fs-list") return answer(svc.List(a.root, a.rel), listing);
  if (type == "fs-stat") return answer(svc.StatPath(a.root, a.rel), &encodeStat);
  if (type == "fs-mkdir") return answer(svc.Mkdir(a.root, a.rel, a.name), listing);
  if (type == "fs-delete") return answer(svc.Delete(a.root, a.rel), listing);
  if (type == "fs-rename") return answer(svc.Rename(a.root, a.rel, a.name), listing);
  return std::nullopt;
}

std::string encodeStat(const Stat& s) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Field("name", s.name).Field("dir", s.dir).Field("size", s.size);
  w.Field("mtime", s.mtime).Field("mime", s.mime, jsonw::OmitEmpty);
  w.Field("text", s.text, jsonw::OmitEmpty).EndObject();
  return out;
}

std::string encodeRoots(const std::optional<Service::Located>& session) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Key("roots").BeginArray();
  w.BeginObject()
      .Field("id", "computer")
      .Field("name", "Computer")
      .Field("path", "")
      .Field("kind", "computer")
      .EndObject();
  w.EndArray();
  if (session) {
    w.Key("session").BeginObject().Field("root", session->root).Field("rel", session->rel).EndObject();
  }
  w.EndObject();
  return out;
}

std::string encodeError(std::string_view text) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Field("error", text).EndObject();
  return out;
}

}  // namespace hv::files
