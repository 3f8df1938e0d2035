// Looking assets up the one way the table allows: through the tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assets/assets.h"

namespace assets::testing {

// The node at `path` ("data/sec/zarvod.crt"), one element at a time through
// Children; nullptr when an element has no child of that name.
inline const bintree* Walk(std::string_view path) {
  const bintree* node = &kBintree;
  while (node != nullptr && !path.empty()) {
    const auto slash = path.find('/');
    const auto it = node->Children.find(path.substr(0, slash));
    node = it == node->Children.end() ? nullptr : &it->second;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return node;
}

// The loaded asset at `path`; fails the test when there is none.
inline asset Load(std::string_view path) {
  const bintree* node = Walk(path);
  if (node == nullptr || node->Func == nullptr) {
    ADD_FAILURE() << "no asset at " << path;
    return {};
  }
  auto loaded = node->Func();
  if (!loaded) {
    ADD_FAILURE() << path << ": " << loaded.error().Message();
    return {};
  }
  return *std::move(loaded);
}

}  // namespace assets::testing
