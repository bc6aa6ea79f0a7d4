#include "tests/fakes/controld/fake_collector.h"

namespace hv::fakes {

FakeCollector::FakeCollector(std::string key, FakeHttpServer::Options options)
    : key_(std::move(key)),
      http_([this](const Request& r) { return handle(r); }, std::move(options)) {}

std::vector<boost::json::object> FakeCollector::Batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

std::vector<boost::json::object> FakeCollector::Events() const {
  std::vector<boost::json::object> out;
  for (const auto& b : Batches()) {
    for (const auto& e : b.at("events").as_array()) out.push_back(e.as_object());
  }
  return out;
}

Reply FakeCollector::handle(const Request& req) {
  if (req.method != "POST" || req.path != "/e") return Reply::Json(404, R"({"error":"not found"})");
  if (req.Header("X-HV-Key") != key_) return Reply::Json(403, R"({"error":"forbidden"})");
  boost::json::value body = req.JSON();
  const auto* obj = body.if_object();
  const auto* events = obj ? obj->if_contains("events") : nullptr;
  if (!events || !events->is_array()) return Reply::Json(400, R"({"error":"bad batch"})");
  for (const auto& e : events->get_array()) {
    if (!e.is_object()) return Reply::Json(400, R"({"error":"bad batch"})");
  }
  std::lock_guard lock(mu_);
  batches_.push_back(*obj);
  return Reply::Json(200, R"({"ok":true})");
}

}  // namespace hv::fakes
