/*
 * Defines the errors with a stack taken while each is constructed, so the trace shows start-up,
 * not the request that later returns the error.
 */
#include "pkg/network/zftp/error_values.h"

namespace zftp {

// Made in this order at start-up.
const errors::Error kErrGrpcNotFound = errors::Error::WithStack("grpc: Not found");
const errors::Error kErrGrpcNotSupported = errors::Error::WithStack("grpc: Not supported");
const errors::Error kErrGrpcAccessDenied = errors::Error::WithStack("grpc: Access denied");
const errors::Error kErrGrpcUnknown = errors::Error::WithStack("grpc: Unknown error");

}  // namespace zftp
