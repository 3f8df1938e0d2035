// The field-mask builder: masks of field numbers, with child masks selecting
// fields of message-valued fields, built root first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors/errors.h"

namespace no::zarvo::openapi {
class FieldMask;
}  // namespace no::zarvo::openapi

namespace zftp {

// One field number of a masked message.
using PhotoMask = std::int32_t;

// A field mask under construction: the generated FieldMask itself, so that a
// built mask is handed out without conversion or copy.
using Mask = no::zarvo::openapi::FieldMask;

// A mask with one include per number, in the given order, each without a
// child mask; duplicates stay, an empty list gives a mask without includes.
// Cannot fail.
[[nodiscard]] Mask MaskFrom(const std::vector<PhotoMask>& includes);

// Sets `child` as the child mask of the include that `path` names, replacing
// the child mask it had: the path's first number selects the first include of
// `mask` with that field number, each following number the first include
// with that number in the child mask selected so far. Later includes with the
// same number are never reached.
// Fails, leaving `mask` unchanged, with "No such child[<numbers>]" when a
// number names no include at its level, the numbers being the path as it
// stood at that level, in square brackets, separated by single blanks ("No
// such child[3]", "No such child[7 4]"). An include on the way without a child
// mask has no includes below it ("No such child[<rest>]"); an empty path
// names nothing ("No such child[]").
[[nodiscard]] errors::Status AddToChild(Mask& mask, const std::vector<PhotoMask>& path, Mask child);

// Builds one mask: the root, then child masks attached to it, chained as
// NewMask({1, 2}).AddChildMask({1}, {4, 5}).Build(). Used by one thread.
class MaskBuilder {
 public:
  explicit MaskBuilder(Mask root);

  // Attaches MaskFrom(includes) at `path` (AddToChild); returns this builder
  // for chaining. On failure the builder records AddToChild's error and
  // ignores every later AddChildMask; Build then returns that error. Must not
  // be called once Build has handed out the root.
  MaskBuilder& AddChildMask(const std::vector<PhotoMask>& path, const std::vector<PhotoMask>& includes);

  // The root itself, not a copy: every call returns the same object. Fails
  // with the first error an AddChildMask recorded.
  [[nodiscard]] errors::Result<std::shared_ptr<const Mask>> Build() const;

 private:
  std::shared_ptr<Mask> root_;
  std::optional<errors::Error> error_;
};

// A builder whose root is MaskFrom(includes). Cannot fail.
[[nodiscard]] MaskBuilder NewMask(const std::vector<PhotoMask>& includes);

}  // namespace zftp
