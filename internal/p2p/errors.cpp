#include "internal/p2p/errors.h"

#include <string>

namespace hv::p2p {

namespace {

class P2PCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "p2p"; }
  std::string message(int ev) const override {
    switch (static_cast<Errc>(ev)) {
      case Errc::no_candidates:
        return "no candidates to punch";
      case Errc::punch_timed_out:
        return "hole punch timed out";
    }
    return "p2p error";
  }
};

}  // namespace

const boost::system::error_category& Category() {
  static const P2PCategory category;
  return category;
}

boost::system::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), Category()};
}

}  // namespace hv::p2p
