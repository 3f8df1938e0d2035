/*
 * AddToChildAt walks down a mask, using up one path number per recursion, and attaches the child
 * at the last one. MaskBuilder chains such calls on a shared root and keeps the first error for
 * Build.
 */
#include "pkg/network/zftp/grpc_masks.h"

#include <span>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "no/zarvo/openapi/mask.pb.h"

namespace zftp {

namespace {

errors::Error NoSuchChild(std::span<const PhotoMask> path) {
  return errors::Errorf("No such child[{}]", fmt::join(path, " "));
}

// Changes `mask` only once the whole path has been found.
errors::Status AddToChildAt(Mask& mask, std::span<const PhotoMask> path, Mask& child) {
  if (path.empty()) return errors::Fail(NoSuchChild(path));
  for (auto& include : *mask.mutable_includes()) {
    if (include.field_number() != path.front()) continue;
    const auto rest = path.subspan(1);
    // With path {7, 4}, the root's include 7 leaves {4}, so the search goes on in its child mask;
    // there 4 leaves nothing and the child is attached.
    if (rest.empty()) {
      *include.mutable_child_mask() = std::move(child);
      return {};
    }
    // Must come before mutable_child_mask(), which would create an empty child mask and so change
    // `mask` even when the path fails.
    if (!include.has_child_mask()) return errors::Fail(NoSuchChild(rest));
    return AddToChildAt(*include.mutable_child_mask(), rest, child);
  }
  return errors::Fail(NoSuchChild(path));
}

}  // namespace

Mask MaskFrom(const std::vector<PhotoMask>& includes) {
  Mask mask;
  for (const PhotoMask number : includes) mask.add_includes()->set_field_number(number);
  return mask;
}

errors::Status AddToChild(Mask& mask, const std::vector<PhotoMask>& path, Mask child) {
  return AddToChildAt(mask, path, child);
}

MaskBuilder::MaskBuilder(Mask root) : root_(std::make_shared<Mask>(std::move(root))) {}

MaskBuilder& MaskBuilder::AddChildMask(const std::vector<PhotoMask>& path, const std::vector<PhotoMask>& includes) {
  if (error_) return *this;
  if (auto added = AddToChild(*root_, path, MaskFrom(includes)); !added) error_ = added.error();
  return *this;
}

errors::Result<std::shared_ptr<const Mask>> MaskBuilder::Build() const {
  if (error_) return errors::Fail(*error_);
  // Shares ownership with the builder, so the mask outlives it.
  return root_;
}

MaskBuilder NewMask(const std::vector<PhotoMask>& includes) { return MaskBuilder(MaskFrom(includes)); }

}  // namespace zftp
