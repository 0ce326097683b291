/*
 * Builds errors as shared nodes that hold their causes. Copies share a node, and its address is
 * the identity that Is searches for, depth first.
 */
#include "base/error.h"

namespace velmora::base {

Error Error::New(std::string text) { return Wrap(std::move(text), {}); }

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  Error e;
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  for (auto& c : causes) {
    // Empty errors are dropped, so Causes lists only real failures.
    if (c) node->causes.push_back(std::move(c));
  }
  e.node_ = std::move(node);
  return e;
}

const std::string& Error::Text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

const std::vector<Error>& Error::Causes() const {
  static const std::vector<Error> none;
  return node_ ? node_->causes : none;
}

bool Error::Is(const Error& target) const {
  // Also matches two empty errors, whose node pointers are both null.
  if (node_ == target.node_) return true;
  if (!node_ || !target.node_) return false;
  for (const Error& c : node_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

}  // namespace velmora::base
