// The photo field masks for the photo collection service's masked listing,
// and the field numbers they are made of.
#pragma once

#include <memory>

#include "pkg/network/zftp/grpc_masks.h"

namespace zftp {

// Fields of GetCollectionPhotosMaskedResponse.
inline constexpr PhotoMask kPhotoMaskInCollectionPhoto = 1;      // photo
inline constexpr PhotoMask kPhotoMaskInCollectionCommentID = 2;  // comment_item_id

// Fields of the photo record (no.zarvo.openapi.photo.v2.Photo). The numbers
// of different messages may coincide: kPhotoMaskMd5 is also 2.
inline constexpr PhotoMask kPhotoMaskMd5 = 2;               // md5
inline constexpr PhotoMask kPhotoMaskRef = 4;               // ref
inline constexpr PhotoMask kPhotoMaskThumbURI = 5;          // expiring_small_thumb_url
inline constexpr PhotoMask kPhotoMaskTimestampNanos = 6;    // timestamp_nanos
inline constexpr PhotoMask kPhotoMaskDuration = 7;          // video_duration_seconds
inline constexpr PhotoMask kPhotoMaskFileSize = 8;          // file_size
inline constexpr PhotoMask kPhotoMaskFileName = 9;          // file_name
inline constexpr PhotoMask kPhotoMaskWidth = 10;            // width
inline constexpr PhotoMask kPhotoMaskHeight = 11;           // height
inline constexpr PhotoMask kPhotoMaskEncodedPhotoRef = 19;  // encoded_content_ref
inline constexpr PhotoMask kPhotoMaskThumbHash = 22;        // thumb_hash

// The masks of the masked photo listing, each the root its builder handed
// out; never changed once made. Made during this file's static
// initialisation: do not read them from another file's.
//
// An album's photos: the photo with eleven of its fields, and the comment
// item's id whole.
extern const std::shared_ptr<const Mask> kAlbumFieldMask;
// The timeline: the photo with the same eleven fields.
extern const std::shared_ptr<const Mask> kTimelineFieldMask;
// Filling the timeline in bulk: the photo with seven fields (no thumbnail
// address, width, height or encoded reference).
extern const std::shared_ptr<const Mask> kTimelineBulkFillFieldMask;

}  // namespace zftp
