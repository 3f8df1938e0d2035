/*
 * An Error is a handle to an immutable shared node, and wrapping adds a new node that holds the
 * earlier error as its cause. Message reads the outermost node alone, while Is and Code walk the
 * chain inwards from there.
 */
#include "pkg/errors/errors.h"

namespace errors {

struct Error::Node {
  std::string message;
  std::optional<std::uint32_t> code;
  std::optional<Error> cause;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::nullopt, std::nullopt})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::WithCode(std::uint32_t code, std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), code, std::nullopt}));
}

Error Error::Wrap(std::string_view context) const {
  return WrapAs(fmt::format("{}: {}", context, node_->message));
}

Error Error::WrapAs(std::string message) const {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::nullopt, *this}));
}

const std::string& Error::Message() const { return node_->message; }

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Compares nodes, not texts: two errors made separately from the same message do not match.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

std::optional<std::uint32_t> Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // The outermost code wins; wrappers without a code let an inner one show through.
    if (e->node_->code) return e->node_->code;
  }
  return std::nullopt;
}

const Error* Error::Cause() const { return node_->cause ? &*node_->cause : nullptr; }

}  // namespace errors
