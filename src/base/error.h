// Error values in the style the whole program uses: a failure is a value with an exact text and an
// identity. Wrapping keeps the identity of the cause testable (`Is`), as Go's "%w" does, and a
// record of detail (a server error code, say) can ride along and be found again with `As`.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::base {

class Error {
 public:
  // The empty Error means "no error".
  Error() = default;

  // A new error with its own identity. Fixed errors that callers compare are made once with New
  // and kept as `inline const Error` values; don't use them from other static initialisers.
  static Error New(std::string text);
  // An error whose text is `text` and which wraps `causes` (all stay testable with Is/As).
  static Error Wrap(std::string text, std::vector<Error> causes);
  // An error carrying a detail record, retrievable with As<T>().
  template <class T>
  static Error WithDetail(std::string text, T detail, std::vector<Error> causes = {}) {
    Error e = Wrap(std::move(text), std::move(causes));
    std::const_pointer_cast<Node>(e.node_)->detail = std::move(detail);
    return e;
  }

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The whole text, "" for no error.
  const std::string& Text() const;
  // True when this error is `target` or wraps it (at any depth). No error is only Is(no error).
  bool Is(const Error& target) const;
  // The first detail of type T along the chain, or null.
  template <class T>
  const T* As() const {
    if (!node_) return nullptr;
    if (const T* d = std::any_cast<T>(&node_->detail)) return d;
    for (const Error& c : node_->causes) {
      if (const T* d = c.As<T>()) return d;
    }
    return nullptr;
  }
  const std::vector<Error>& Causes() const;

  // Identity, not text: two errors made apart with the same text are different errors.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::any detail;
  };
  std::shared_ptr<const Node> node_;
};

}  // namespace velmora::base
