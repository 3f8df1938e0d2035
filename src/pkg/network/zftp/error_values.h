// The error values of the cloud client, made at start-up and never changed.
// Each is made during the static initialisation of the file named below: do
// not read it from another file's.
#pragma once

#include "base/errors/errors.h"

namespace zftp {

// These record the call stack of their creation at start-up.
// grpc.cc:
extern const errors::Error kErrGrpcNotFound;      // "grpc: Not found"
extern const errors::Error kErrGrpcNotSupported;  // "grpc: Not supported"
extern const errors::Error kErrGrpcAccessDenied;  // "grpc: Access denied"
extern const errors::Error kErrGrpcUnknown;       // "grpc: Unknown error"
// zftp.cc:
extern const errors::Error kErrChecksumIncorrect;     // "Downloaded file checksum is incorrect"
extern const errors::Error kErrFileInfoFailed;        // "FileInfo failed with 500 on remote"
extern const errors::Error kErrAuthenticationFailed;  // "Authentication failed"
// proto_utils.cc:
extern const errors::Error kErrInvalidSkip;  // "Invalid skip"
// uploader.cc:
extern const errors::Error kErrReadPastFileSize;  // "read passed filesize"
extern const errors::Error kErrNotAnAllocate;     // "Not an allocate???"

// photo_events.cc: the photo cache's broken-event-stream error itself (the
// same object as photoscache::ErrBrokenEventStream(), not a copy), so that
// `Is` with either one finds both.
extern const errors::Error& kErrBrokenEventStream;

// photos_api.cc: "foundPhoto" (no call stack).
extern const errors::Error kErrFound;

}  // namespace zftp
