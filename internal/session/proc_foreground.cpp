#include "internal/session/proc_foreground.h"

#include "internal/co/coro.h"

namespace hv::session {

asio::awaitable<std::string> ProcForeground::Detect(int pid) {
  if (auto snap = table_.Fresh()) co_return detectIn(*treeOf(std::move(snap)), pid);
  co_return co_await co::OnPool(worker_, [this, pid] { return detectBlocking(pid); });
}

std::string ProcForeground::detectBlocking(int pid) {
  auto snap = table_.Snapshot();
  return snap ? detectIn(*treeOf(std::move(snap)), pid) : std::string();
}

std::shared_ptr<const ProcTree> ProcForeground::treeOf(
    std::shared_ptr<const sys::ProcSnapshot> snap) {
  std::lock_guard lock(mu_);
  if (!tree_ || tree_->snap != snap) tree_ = std::make_shared<ProcTree>(buildTree(std::move(snap)));
  return tree_;
}

std::string ProcForeground::detectIn(const ProcTree& tree, int pid) {
  return foreground(tree, pid, [this](int p) { return table_.ImagePath(p); });
}

}  // namespace hv::session
