#include "pkg/network/zftp/grpc_photos_api.h"

#include <string>
#include <utility>
#include <vector>

#include "no/zarvo/openapi/mask.pb.h"

namespace zftp {

namespace {

// The start-up masks are fixed: a path that names no include is a broken
// build, and the panic stops the program's start.
std::shared_ptr<const Mask> BuildAtStartUp(const MaskBuilder& builder) {
  auto built = builder.Build();
  if (!built) errors::Panicf("photo field mask: {}", built.error().Message());
  return *std::move(built);
}

// The photo's fields that album and timeline listings show, in the order the
// cloud service expects them.
const std::vector<PhotoMask> kListedPhotoFields = {
    kPhotoMaskRef,      kPhotoMaskThumbURI, kPhotoMaskTimestampNanos, kPhotoMaskDuration,
    kPhotoMaskFileName, kPhotoMaskFileSize, kPhotoMaskWidth,          kPhotoMaskHeight,
    kPhotoMaskMd5,      kPhotoMaskEncodedPhotoRef, kPhotoMaskThumbHash};

}  // namespace

// Made in this order at start-up.
const std::shared_ptr<const Mask> kAlbumFieldMask = BuildAtStartUp(
    NewMask({kPhotoMaskInCollectionPhoto, kPhotoMaskInCollectionCommentID})
        .AddChildMask({kPhotoMaskInCollectionPhoto}, kListedPhotoFields));

const std::shared_ptr<const Mask> kTimelineFieldMask = BuildAtStartUp(
    NewMask({kPhotoMaskInCollectionPhoto})
        .AddChildMask({kPhotoMaskInCollectionPhoto}, kListedPhotoFields));

const std::shared_ptr<const Mask> kTimelineBulkFillFieldMask = BuildAtStartUp(
    NewMask({kPhotoMaskInCollectionPhoto})
        .AddChildMask({kPhotoMaskInCollectionPhoto},
                      {kPhotoMaskRef, kPhotoMaskTimestampNanos, kPhotoMaskDuration, kPhotoMaskFileName,
                       kPhotoMaskFileSize, kPhotoMaskMd5, kPhotoMaskThumbHash}));

}  // namespace zftp
