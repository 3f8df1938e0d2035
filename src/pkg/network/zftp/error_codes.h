// The cloud API's error codes as the client names them: the numbers 0 to 45
// of the schema's ErrorType (15 is unused there too; the client has no names
// for the later ones).
#pragma once

#include <cstdint>

namespace zftp {

using V2ErrorCode = std::int64_t;

// Zero is also what a value-initialised V2ErrorCode holds, so a code that was never filled in
// reads as this one.
inline constexpr V2ErrorCode kErrorCodeUnknown = 0;
inline constexpr V2ErrorCode kErrorCodeFileNotFound = 1;
inline constexpr V2ErrorCode kErrorCodePathNotFound = 2;
inline constexpr V2ErrorCode kErrorCodeUnauthenticated = 3;
inline constexpr V2ErrorCode kErrorCodeUnauthorized = 4;
inline constexpr V2ErrorCode kErrorCodeAlreadyExists = 5;
inline constexpr V2ErrorCode kErrorCodeConflict = 6;
// A different code from kErrorCodeFailedPrecondition (18); a test for one does not match the
// other.
inline constexpr V2ErrorCode kErrorCodePreconditionsFailed = 7;
inline constexpr V2ErrorCode kErrorCodeAccountLocked = 8;
// Success is 9, not 0: testing a code for zero does not tell whether a call succeeded.
inline constexpr V2ErrorCode kErrorCodeOK = 9;
// From here to kErrorCodeDataLoss each number is the gRPC status code of that name plus 9: gRPC's
// UNKNOWN, 2, is 11 here. Convert between the two; a plain cast gives the wrong code.
inline constexpr V2ErrorCode kErrorCodeCancelled = 10;
inline constexpr V2ErrorCode kErrorCodeUnknownError = 11;
inline constexpr V2ErrorCode kErrorCodeInvalidArgument = 12;
inline constexpr V2ErrorCode kErrorCodeDeadlineExceeded = 13;
inline constexpr V2ErrorCode kErrorCodeNotFound = 14;
// The step from 14 to 16 keeps that offset: 15 would be gRPC's ALREADY_EXISTS (6 + 9), whose name
// stands at 5 above.
inline constexpr V2ErrorCode kErrorCodePermissionDenied = 16;
inline constexpr V2ErrorCode kErrorCodeResourceExhausted = 17;
inline constexpr V2ErrorCode kErrorCodeFailedPrecondition = 18;
inline constexpr V2ErrorCode kErrorCodeAborted = 19;
inline constexpr V2ErrorCode kErrorCodeOutOfRange = 20;
inline constexpr V2ErrorCode kErrorCodeUnimplemented = 21;
inline constexpr V2ErrorCode kErrorCodeInternal = 22;
inline constexpr V2ErrorCode kErrorCodeUnavailable = 23;
inline constexpr V2ErrorCode kErrorCodeDataLoss = 24;
// The offset ends before this line: gRPC's UNAUTHENTICATED (16) would land on 25, but that name
// has the number 3.
inline constexpr V2ErrorCode kErrorCodeInvalidEmail = 25;
inline constexpr V2ErrorCode kErrorCodeEmailInUse = 26;
inline constexpr V2ErrorCode kErrorCodeInvalidPhoneNumber = 27;
inline constexpr V2ErrorCode kErrorCodePhoneNumberInUse = 28;
inline constexpr V2ErrorCode kErrorCodeFsNotPrepared = 29;
inline constexpr V2ErrorCode kErrorCodeFsAlreadyPrepared = 30;
inline constexpr V2ErrorCode kErrorCodeInsufficientCapacity = 31;
inline constexpr V2ErrorCode kErrorCodeReadLock = 32;
// The names that speak of a write lock are 33, 36, 37 and 39, with other codes between them, so a
// range test cannot select them.
inline constexpr V2ErrorCode kErrorCodeWriteLock = 33;
inline constexpr V2ErrorCode kErrorCodeTooManyDevices = 34;
inline constexpr V2ErrorCode kErrorCodeTooManyUsers = 35;
inline constexpr V2ErrorCode kErrorCodeQuotaFullWriteLocked = 36;
inline constexpr V2ErrorCode kErrorCodeBreachWriteLocked = 37;
inline constexpr V2ErrorCode kErrorCodeExpiredReadLock = 38;
inline constexpr V2ErrorCode kErrorCodeExpiredWriteLock = 39;
inline constexpr V2ErrorCode kErrorCodeNewQuotaIsLessThenUsedUserCapacity = 40;
inline constexpr V2ErrorCode kErrorCodeNewQuotaIsGreaterThenBizAccount = 41;
inline constexpr V2ErrorCode kErrorCodeNewQuotaIsGreaterThenBizAvailable = 42;
inline constexpr V2ErrorCode kErrorCodeAssetExpired = 43;
inline constexpr V2ErrorCode kErrorCodePaymentFailed = 44;
// V2ErrorCode is a plain integer alias, so larger values are still representable and a switch over
// these names needs a default.
inline constexpr V2ErrorCode kErrorCodePaymentDeclined = 45;

}  // namespace zftp
