// StringStack: a last-in, first-out stack of texts (the folder stack of the
// tree traversal).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrilon::core {

class StringStack {
 public:
  void Push(std::string value) { items_.push_back(std::move(value)); }
  // The text pushed last, removed from the stack; nullopt when it is empty.
  [[nodiscard]] std::optional<std::string> Pop() {
    if (items_.empty()) return std::nullopt;
    std::string top = std::move(items_.back());
    items_.pop_back();
    return top;
  }
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  [[nodiscard]] std::size_t Size() const { return items_.size(); }

 private:
  std::vector<std::string> items_;
};

}  // namespace tavrilon::core
