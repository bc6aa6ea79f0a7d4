// A fake event collector: POST /e with the access key in X-HV-Key. Accepted batches are kept in
// order; a wrong key gets 403 and a body that is not a batch 400. Through Http() replies can be
// scripted (for example 500, a delay or a drop) and every request is recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "tests/fakes/controld/fake_http.h"

namespace hv::fakes {

inline constexpr const char* kTestCollectorKey = "hv-evt-0123456789ab";

class FakeCollector {
 public:
  explicit FakeCollector(std::string key = kTestCollectorKey, FakeHttpServer::Options options = {});

  // The collector's URL, ending in "/e".
  std::string URL() const { return http_.URL() + "/e"; }
  FakeHttpServer& Http() { return http_; }

  std::vector<boost::json::object> Batches() const;
  // Every accepted event, oldest first, over all batches.
  std::vector<boost::json::object> Events() const;

 private:
  Reply handle(const Request& req);

  std::string key_;
  mutable std::mutex mu_;
  std::vector<boost::json::object> batches_;
  FakeHttpServer http_;  // last: it serves until destroyed, using the state above
};

}  // namespace hv::fakes
