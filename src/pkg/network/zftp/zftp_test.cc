// The mask builder, the photo field masks, the HLS expressions, the error
// values and the error codes, as a program holds them once it has started.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "no/zarvo/openapi/mask.pb.h"
#include "pkg/network/photoscache/photoscache.h"
#include "pkg/network/zftp/error_codes.h"
#include "pkg/network/zftp/error_values.h"
#include "pkg/network/zftp/grpc_masks.h"
#include "pkg/network/zftp/grpc_photos_api.h"
#include "pkg/network/zftp/hls_variant.h"
#include "testing/error_values.h"
#include "testing/hex.h"

namespace {

using google::protobuf::DescriptorPool;
using testing_support::ErrorValue;
using testing_support::Hex;
using zftp::Mask;
using zftp::PhotoMask;

// A mask as its field numbers, a child mask in braces after its include:
// "1{4 5} 2".
std::string Describe(const Mask& mask) {
  // Works recursively, one level of includes per call. The space goes in only before a second or
  // later include, so a mask without includes gives an empty text. An include 1 with child
  // includes 4 and 5, followed by an include 2, reads "1{4 5} 2".
  std::string text;
  for (const auto& include : mask.includes()) {
    if (!text.empty()) text += ' ';
    text += std::to_string(include.field_number());
    // The presence flag is asked, not the child's size: a child mask that is set but has no
    // includes would read "1{}", while an include without one reads "1".
    if (include.has_child_mask()) text += '{' + Describe(include.child_mask()) + '}';
  }
  return text;
}

// The arguments of one AddToChild or AddChildMask call: path leads to an include, level by level,
// and includes become that include's child mask.
struct Step {
  std::vector<PhotoMask> path;
  std::vector<PhotoMask> includes;
};

// Neither sorting nor removal of duplicates is allowed: {9, 8, 2} stays in that order and {1, 1}
// gives two includes. The photo masks depend on this, since their expected bytes follow the order
// of the numbers.
TEST(MaskFrom, MakesOneIncludeWithoutChildPerNumberInTheGivenOrder) {
  const struct {
    std::vector<PhotoMask> numbers;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{1, 2}, "1 2"},
      {{9, 8, 2}, "9 8 2"},
      {{1, 1}, "1 1"},
  };
  for (const auto& c : cases) {
    // The trace is added to each failure message until the end of this round, so that a failed
    // comparison tells which row of the table it came from.
    SCOPED_TRACE(c.want);
    const Mask mask = zftp::MaskFrom(c.numbers);
    EXPECT_EQ(Describe(mask), c.want);
    for (const auto& include : mask.includes()) EXPECT_FALSE(include.has_child_mask());
  }
}

// Each number of a path picks the first include with that number at its level, and the last one
// receives the child. An error names only the part not yet walked: {1, 7, 8} gets through 1, finds
// no 7 below it and reports [7 8], while {5, 1} fails at the root and reports both numbers.
TEST(AddToChild, AttachesAtThePathOrFailsNamingThePathAtThatLevelLeavingTheMaskUnchanged) {
  const struct {
    const char* name;
    std::vector<PhotoMask> root;
    std::vector<Step> before;  // attached first, all succeeding
    Step step;
    std::string want;                  // the mask after the step
    std::optional<std::string> error;  // or the step's error
  } cases[] = {
      {"a path of one number attaches below that include", {1, 2}, {}, {{1}, {4, 5}}, "1{4 5} 2", {}},
      {"any include of the root can take a child", {1, 2}, {}, {{2}, {3}}, "1 2{3}", {}},
      {"a longer path goes down through child masks", {1, 2}, {{{1}, {4, 5}}}, {{1, 5}, {6}}, "1{4 5{6}} 2", {}},
      {"the same path again replaces the child mask", {1}, {{{1}, {4}}}, {{1}, {5}}, "1{5}", {}},
      {"replacing drops what was below the old child", {1}, {{{1}, {4}}, {{1, 4}, {6}}}, {{1}, {5}}, "1{5}", {}},
      {"a duplicated number reaches its first include", {1, 1}, {}, {{1}, {4}}, "1{4} 1", {}},
      {"a path through a duplicated number goes through the first", {1, 1}, {{{1}, {4}}}, {{1, 4}, {7}},
       "1{4{7}} 1", {}},
      {"an unknown number at the root", {1, 2}, {}, {{3}, {4}}, "1 2", "No such child[3]"},
      {"the whole remaining path is named", {1, 2}, {}, {{5, 1}, {4}}, "1 2", "No such child[5 1]"},
      {"an unknown number below the root names the path from there", {1, 2}, {{{1}, {4, 5}}}, {{1, 7, 8}, {9}},
       "1{4 5} 2", "No such child[7 8]"},
      {"an include without a child mask has nothing below it", {1, 2}, {}, {{2, 4}, {9}}, "1 2",
       "No such child[4]"},
      {"an empty path names nothing", {1}, {}, {{}, {4}}, "1", "No such child[]"},
      {"a mask without includes", {}, {}, {{1}, {4}}, "", "No such child[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mask mask = zftp::MaskFrom(c.root);
    // A preparing step that failed would leave a different starting mask and make the comparison
    // below meaningless, so the assertion ends the whole test here, later cases included.
    for (const auto& step : c.before) ASSERT_TRUE(zftp::AddToChild(mask, step.path, zftp::MaskFrom(step.includes)));
    const auto added = zftp::AddToChild(mask, c.step.path, zftp::MaskFrom(c.step.includes));
    // An expected error is asserted before its message is read, because error() has a meaning only
    // on a failed result.
    if (c.error) {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().Message(), *c.error);
    } else {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(added) << added.error().Message();
    }
    // Checked after success and failure alike. A failing path may already have gone down a level:
    // {1, 7, 8} enters the child of 1 before it stops, and the mask must still read "1{4 5} 2".
    EXPECT_EQ(Describe(mask), c.want);
  }
}

// The builder reports no error until Build, which gives the first one. With steps on 3, 1 and 7
// over a root of {1, 2}, the valid step on 1 does not clear the error for 3, and the later failure
// on 7 does not replace it.
TEST(MaskBuilder, ChainedChildMasksBuildTheRootOrTheFirstError) {
  const struct {
    const char* name;
    std::vector<PhotoMask> root;
    std::vector<Step> steps;
    std::string want;
    std::optional<std::string> error;
  } cases[] = {
      {"no child masks", {1, 2}, {}, "1 2", {}},
      {"a child below the first of two includes", {1, 2}, {{{1}, {4, 5}}}, "1{4 5} 2", {}},
      {"a second child mask on the same path replaces the first", {1, 2}, {{{1}, {4}}, {{1}, {5, 6}}},
       "1{5 6} 2", {}},
      {"a duplicated number gets the child on its first include", {1, 1}, {{{1}, {4}}}, "1{4} 1", {}},
      {"a path naming no include", {1, 2}, {{{3}, {4}}}, "", "No such child[3]"},
      {"steps after a failed one do not hide its error", {1, 2}, {{{3}, {4}}, {{1}, {5}}, {{7}, {5}}}, "",
       "No such child[3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zftp::MaskBuilder builder = zftp::NewMask(c.root);
    // The return value serves only for chaining and can be dropped here: the call changes the
    // builder itself, and a failure waits there for Build.
    for (const auto& step : c.steps) builder.AddChildMask(step.path, step.includes);
    const auto built = builder.Build();
    if (c.error) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().Message(), *c.error);
    } else {
      ASSERT_TRUE(built) << built.error().Message();
      // Two dereferences are needed: the first takes the shared pointer out of the result, the
      // second reaches the mask.
      EXPECT_EQ(Describe(**built), c.want);
    }
  }
}

// The second Build follows the first with no step in between, so it also shows that building does
// not use up or empty the builder.
TEST(MaskBuilder, BuildHandsOutTheRootItselfOnEveryCall) {
  zftp::MaskBuilder builder = zftp::NewMask({1, 2});
  const auto first = builder.AddChildMask({1}, {4}).Build();
  const auto second = builder.Build();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Compares addresses, not contents: a builder that returned equal copies would pass a comparison
  // of the text form but fail here.
  EXPECT_EQ(first->get(), second->get());
}

// Wire bytes written out by hand: an include of number n without a child is
// the FieldMask entry 0a 02 08 <n> (includes, length 2: field_number n); the
// include 1 with a child of length L is 0a <L+4> 08 01 12 <L> <child>.
TEST(PhotoFieldMasks, HaveTheirShapeAndSerialiseToTheCloudServicesBytes) {
  // The lengths follow from the number of fields. Eleven entries of 4 bytes make a child of 44
  // bytes (2c), and the 4 bytes before it make the include 48 (30). The bulk mask has seven
  // entries, so 28 (1c) and 32 (20). Adding or dropping a field changes both lengths as well as
  // the entry itself.
  const struct {
    const char* name;
    // A reference to the global pointer itself. The table is inside the test body, which runs
    // after static initialisation, so the masks from the other file are already made when they are
    // read.
    const std::shared_ptr<const Mask>& mask;
    std::string shape;
    std::string hex;
  } cases[] = {
      {"album", zftp::kAlbumFieldMask, "1{4 5 6 7 9 8 10 11 2 19 22} 2",
       "0a30" "0801" "122c"
       "0a020804" "0a020805" "0a020806" "0a020807" "0a020809" "0a020808" "0a02080a" "0a02080b" "0a020802"
       "0a020813" "0a020816"
       "0a020802"},
      {"timeline", zftp::kTimelineFieldMask, "1{4 5 6 7 9 8 10 11 2 19 22}",
       "0a30" "0801" "122c"
       "0a020804" "0a020805" "0a020806" "0a020807" "0a020809" "0a020808" "0a02080a" "0a02080b" "0a020802"
       "0a020813" "0a020816"},
      {"timeline bulk fill", zftp::kTimelineBulkFillFieldMask, "1{4 6 7 9 8 2 22}",
       "0a20" "0801" "121c"
       "0a020804" "0a020806" "0a020807" "0a020809" "0a020808" "0a020802" "0a020816"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.mask, nullptr);
    // The shape comes before the bytes because its failure message shows directly which field
    // number is missing or out of place.
    EXPECT_EQ(Describe(*c.mask), c.shape);
    std::string wire;
    ASSERT_TRUE(c.mask->SerializeToString(&wire));
    EXPECT_EQ(Hex(wire), c.hex);
  }
}

// Looks each field up by name and compares its number, so a field renumbered or renamed in the
// schema fails here. The message is part of each row because a number alone does not identify a
// field: 2 is comment_item_id in the response and md5 in the photo.
TEST(PhotoFieldMasks, NumbersNameTheirFieldsInTheSchemas) {
  const struct {
    PhotoMask number;
    const char* message;
    const char* field;
  } cases[] = {
      {zftp::kPhotoMaskInCollectionPhoto, "no.zarvo.openapi.photo.v2.GetCollectionPhotosMaskedResponse", "photo"},
      {zftp::kPhotoMaskInCollectionCommentID, "no.zarvo.openapi.photo.v2.GetCollectionPhotosMaskedResponse",
       "comment_item_id"},
      {zftp::kPhotoMaskMd5, "no.zarvo.openapi.photo.v2.Photo", "md5"},
      {zftp::kPhotoMaskRef, "no.zarvo.openapi.photo.v2.Photo", "ref"},
      {zftp::kPhotoMaskThumbURI, "no.zarvo.openapi.photo.v2.Photo", "expiring_small_thumb_url"},
      {zftp::kPhotoMaskTimestampNanos, "no.zarvo.openapi.photo.v2.Photo", "timestamp_nanos"},
      {zftp::kPhotoMaskDuration, "no.zarvo.openapi.photo.v2.Photo", "video_duration_seconds"},
      {zftp::kPhotoMaskFileSize, "no.zarvo.openapi.photo.v2.Photo", "file_size"},
      {zftp::kPhotoMaskFileName, "no.zarvo.openapi.photo.v2.Photo", "file_name"},
      {zftp::kPhotoMaskWidth, "no.zarvo.openapi.photo.v2.Photo", "width"},
      {zftp::kPhotoMaskHeight, "no.zarvo.openapi.photo.v2.Photo", "height"},
      {zftp::kPhotoMaskEncodedPhotoRef, "no.zarvo.openapi.photo.v2.Photo", "encoded_content_ref"},
      {zftp::kPhotoMaskThumbHash, "no.zarvo.openapi.photo.v2.Photo", "thumb_hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The pool knows the messages whose generated code is linked into the program, under their
    // full names with the package. An unknown name gives nullptr, which the assertion catches
    // before it is dereferenced.
    const auto* message = DescriptorPool::generated_pool()->FindMessageTypeByName(c.message);
    ASSERT_NE(message, nullptr);
    const auto* field = message->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->number(), c.number);
  }
}

// PartialMatch searches the whole text, so what may stand before an attribute is decided by the
// expression alone. In "AVERAGE-BANDWIDTH=1000000" the word BANDWIDTH follows a hyphen, which is
// neither the start, a comma nor a colon, so the plain bandwidth expression finds nothing.
TEST(HlsExpressions, CaptureTheirAttributeOnlyWhereItStands) {
  // All three attributes stand in one text, so each expression has to pick its own. BANDWIDTH
  // comes first and matches by the start of the text; its digits end at the comma, giving 1280000.
  constexpr const char* kVariant = "BANDWIDTH=1280000,AVERAGE-BANDWIDTH=1000000,RESOLUTION=1280x720";
  const struct {
    const char* name;
    // Held by reference, since RE2 objects cannot be copied.
    const re2::RE2& re;
    std::string text;
    // The text of group 1, or empty when the expression must not match at all.
    std::optional<std::string> want;
  } cases[] = {
      {"resolution", zftp::kHlsResolutionRe, kVariant, "720"},
      {"bandwidth", zftp::kHlsBandwidthRe, kVariant, "1280000"},
      {"average bandwidth", zftp::kHlsAvgBandwidthRe, kVariant, "1000000"},
      {"bandwidth is not the tail of average bandwidth", zftp::kHlsBandwidthRe, "AVERAGE-BANDWIDTH=1000000", {}},
      {"bandwidth after average bandwidth", zftp::kHlsBandwidthRe, "AVERAGE-BANDWIDTH=1000000,BANDWIDTH=2000",
       "2000"},
      {"bandwidth right after the tag's colon", zftp::kHlsBandwidthRe, "#EXT-X-STREAM-INF:BANDWIDTH=500", "500"},
      {"bandwidth after a line break is not at the start", zftp::kHlsBandwidthRe, "#EXT\nBANDWIDTH=500", {}},
      {"resolution needs the lower-case x", zftp::kHlsResolutionRe, "RESOLUTION=1280X720", {}},
      {"digits are ASCII only", zftp::kHlsAvgBandwidthRe, "AVERAGE-BANDWIDTH=\u0661\u0662", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Matching with an expression that did not compile returns false, which would let the rows
    // that expect no match pass for the wrong reason.
    ASSERT_TRUE(c.re.ok()) << c.re.error();
    std::string captured;
    const bool matched = re2::RE2::PartialMatch(c.text, c.re, &captured);
    // Once this holds, a match also means that the row has an expected value, so dereferencing it
    // below is valid. Without a match, captured has not been filled and is not looked at.
    ASSERT_EQ(matched, c.want.has_value());
    if (matched) {
      EXPECT_EQ(captured, *c.want);
    }
  }
}

// In the order they are made at start-up.
std::vector<ErrorValue> ErrorValues() {
  // A function rather than a table at namespace scope: it runs from the test bodies, when the
  // error values of the other files have been made. The last item of a row says whether a call
  // stack is expected: true for kErrInvalidSkip, made by WithStack, and false for kErrFound, made
  // by the plain constructor.
  return {
      {"kErrGrpcNotFound", zftp::kErrGrpcNotFound, "grpc: Not found", true},
      {"kErrGrpcNotSupported", zftp::kErrGrpcNotSupported, "grpc: Not supported", true},
      {"kErrGrpcAccessDenied", zftp::kErrGrpcAccessDenied, "grpc: Access denied", true},
      {"kErrGrpcUnknown", zftp::kErrGrpcUnknown, "grpc: Unknown error", true},
      {"kErrChecksumIncorrect", zftp::kErrChecksumIncorrect, "Downloaded file checksum is incorrect", true},
      {"kErrFileInfoFailed", zftp::kErrFileInfoFailed, "FileInfo failed with 500 on remote", true},
      {"kErrAuthenticationFailed", zftp::kErrAuthenticationFailed, "Authentication failed", true},
      {"kErrBrokenEventStream", zftp::kErrBrokenEventStream,
       "photoscache: PhotoEventService rejected resume cursor (BrokenStream)", false},
      {"kErrFound", zftp::kErrFound, "foundPhoto", false},
      {"kErrInvalidSkip", zftp::kErrInvalidSkip, "Invalid skip", true},
      {"kErrReadPastFileSize", zftp::kErrReadPastFileSize, "read passed filesize", true},
      {"kErrNotAnAllocate", zftp::kErrNotAnAllocate, "Not an allocate???", true},
  };
}

TEST(ZftpErrorValues, HaveTheirTextsAndACallStackExactlyWhereMadeWithOne) {
  testing_support::ExpectTextsAndStacks(ErrorValues());
}

TEST(ZftpErrorValues, AreDistinctIdentitiesFoundThroughWrapping) {
  testing_support::ExpectDistinctIdentities(ErrorValues());
}

// The name in zftp is a reference bound to the photo cache's error, so both have one address; a
// copy would have its own. The wrapped checks go in both directions, so a caller may test against
// either name.
TEST(ZftpErrorValues, BrokenEventStreamIsThePhotoCachesObjectItself) {
  const errors::Error& cache = photoscache::ErrBrokenEventStream();
  EXPECT_EQ(&zftp::kErrBrokenEventStream, &cache);
  EXPECT_TRUE(zftp::kErrBrokenEventStream.Wrap("resume").Is(cache));
  EXPECT_TRUE(cache.Wrap("resume").Is(zftp::kErrBrokenEventStream));
}

// The pairs are written out because the two sides do not always match by name: kErrorCodeReadLock
// stands for READ_LOCKED. The strings must follow the schema letter for letter, as with
// NEW_QUOTA_IS_GRATER_THEN_BIZ_AVAILABLE, because the lookup is exact. The check goes from the
// table to the schema, so a new code is covered only once it has a row here.
TEST(ErrorCodes, RepeatTheNumbersOfTheSchemasErrorTypes) {
  const struct {
    zftp::V2ErrorCode code;
    const char* error_type;
  } cases[] = {
      {zftp::kErrorCodeUnknown, "UNKNOWN"},
      {zftp::kErrorCodeFileNotFound, "FILE_NOT_FOUND"},
      {zftp::kErrorCodePathNotFound, "PATH_NOT_FOUND"},
      {zftp::kErrorCodeUnauthenticated, "UNAUTHENTICATED"},
      {zftp::kErrorCodeUnauthorized, "UNAUTHORIZED"},
      {zftp::kErrorCodeAlreadyExists, "ALREADY_EXISTS"},
      {zftp::kErrorCodeConflict, "CONFLICT"},
      {zftp::kErrorCodePreconditionsFailed, "PRECONDITIONS_FAILED"},
      {zftp::kErrorCodeAccountLocked, "ACCOUNT_LOCKED"},
      {zftp::kErrorCodeOK, "OK"},
      {zftp::kErrorCodeCancelled, "CANCELLED"},
      {zftp::kErrorCodeUnknownError, "UNKNOWN_ERROR"},
      {zftp::kErrorCodeInvalidArgument, "INVALID_ARGUMENT"},
      {zftp::kErrorCodeDeadlineExceeded, "DEADLINE_EXCEEDED"},
      {zftp::kErrorCodeNotFound, "NOT_FOUND"},
      {zftp::kErrorCodePermissionDenied, "PERMISSION_DENIED"},
      {zftp::kErrorCodeResourceExhausted, "RESOURCE_EXHAUSTED"},
      {zftp::kErrorCodeFailedPrecondition, "FAILED_PRECONDITION"},
      {zftp::kErrorCodeAborted, "ABORTED"},
      {zftp::kErrorCodeOutOfRange, "OUT_OF_RANGE"},
      {zftp::kErrorCodeUnimplemented, "UNIMPLEMENTED"},
      {zftp::kErrorCodeInternal, "INTERNAL"},
      {zftp::kErrorCodeUnavailable, "UNAVAILABLE"},
      {zftp::kErrorCodeDataLoss, "DATA_LOSS"},
      {zftp::kErrorCodeInvalidEmail, "INVALID_EMAIL"},
      {zftp::kErrorCodeEmailInUse, "EMAIL_IN_USE"},
      {zftp::kErrorCodeInvalidPhoneNumber, "INVALID_PHONE_NUMBER"},
      {zftp::kErrorCodePhoneNumberInUse, "PHONE_NUMBER_IN_USE"},
      {zftp::kErrorCodeFsNotPrepared, "FS_NOT_PREPARED"},
      {zftp::kErrorCodeFsAlreadyPrepared, "FS_ALREADY_PREPARED"},
      {zftp::kErrorCodeInsufficientCapacity, "INSUFFICIENT_CAPACITY"},
      {zftp::kErrorCodeReadLock, "READ_LOCKED"},
      {zftp::kErrorCodeWriteLock, "WRITE_LOCKED"},
      {zftp::kErrorCodeTooManyDevices, "TOO_MANY_DEVICES"},
      {zftp::kErrorCodeTooManyUsers, "TOO_MANY_USERS"},
      {zftp::kErrorCodeQuotaFullWriteLocked, "QUOTA_FULL_WRITE_LOCKED"},
      {zftp::kErrorCodeBreachWriteLocked, "BREACH_WRITE_LOCKED"},
      {zftp::kErrorCodeExpiredReadLock, "EXPIRED_READ_LOCKED"},
      {zftp::kErrorCodeExpiredWriteLock, "EXPIRED_WRITE_LOCKED"},
      {zftp::kErrorCodeNewQuotaIsLessThenUsedUserCapacity, "NEW_QUOTA_IS_LESS_THEN_USED_USER_CAPACITY"},
      {zftp::kErrorCodeNewQuotaIsGreaterThenBizAccount, "NEW_QUOTA_IS_GREATER_THEN_BIZ_ACCOUNT"},
      {zftp::kErrorCodeNewQuotaIsGreaterThenBizAvailable, "NEW_QUOTA_IS_GRATER_THEN_BIZ_AVAILABLE"},
      {zftp::kErrorCodeAssetExpired, "ASSET_EXPIRED"},
      {zftp::kErrorCodePaymentFailed, "PAYMENT_FAILED"},
      {zftp::kErrorCodePaymentDeclined, "PAYMENT_DECLINED"},
  };
  // Looked up once for all rows; without the enum there is nothing to compare, so the test ends
  // here.
  const auto* error_type = DescriptorPool::generated_pool()->FindEnumTypeByName("no.zarvo.openapi.ErrorType");
  ASSERT_NE(error_type, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_type);
    const auto* value = error_type->FindValueByName(c.error_type);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->number(), c.code);
  }
}

}  // namespace
