/*
 * Keeps each error as an immutable, shared node and answers questions about it by walking from the
 * outermost node down its causes. Copying an Error copies just a shared pointer, so a copy has the
 * same identity as its source. Wrapping makes a new node that holds the old error as its cause, so
 * one cause can serve several wrappings.
 */
#include "base/errors/errors.h"

#include <execinfo.h>

#include <cstdlib>
#include <vector>

namespace errors {

struct Error::Node {
  std::string message;
  std::optional<std::uint32_t> code;
  std::optional<Error> cause;
  std::vector<void*> stack;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::nullopt, std::nullopt, {}})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::WithCode(std::uint32_t code, std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), code, std::nullopt, {}}));
}

Error Error::Wrap(std::string_view context) const {
  // The text is joined here, once, so Message needs no walk along the chain.
  return WrapAs(fmt::format("{}: {}", context, node_->message));
}

Error Error::WrapAs(std::string message) const {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::nullopt, *this, {}}));
}

Error Error::WithStack(std::string message) {
  std::vector<void*> frames(64);
  // Keeps at most 64 frames; backtrace returns how many it filled, and the resize drops the rest.
  frames.resize(static_cast<std::size_t>(backtrace(frames.data(), static_cast<int>(frames.size()))));
  return Error(std::make_shared<const Node>(
      Node{std::move(message), std::nullopt, std::nullopt, std::move(frames)}));
}

std::string Error::StackTrace() const {
  const Node* found = nullptr;
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Goes on after a match, since a later one lies deeper and the innermost stack wins.
    if (!e->node_->stack.empty()) found = e->node_.get();
  }
  if (found == nullptr) return {};
  std::string out;
  char** symbols = backtrace_symbols(found->stack.data(), static_cast<int>(found->stack.size()));
  for (std::size_t i = 0; symbols != nullptr && i < found->stack.size(); ++i) {
    out.append(symbols[i]).push_back('\n');
  }
  // The array and its strings are one malloc block, so one free releases both.
  std::free(static_cast<void*>(symbols));
  return out;
}

const std::string& Error::Message() const { return node_->message; }

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Compares node addresses, so equal texts made separately do not match.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

std::optional<std::uint32_t> Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->code) return e->node_->code;
  }
  return std::nullopt;
}

const Error* Error::Cause() const { return node_->cause ? &*node_->cause : nullptr; }

}  // namespace errors
