// The calls of vssapi.ZarvoVSS that copy: the checks of a copy request, then
// the snapshot copy.
#include "pkg/vss/service/copyrequest.h"

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/path/files/files.h"
#include "pkg/process/windowsservices/windowsservices.h"
#include "pkg/rpcerror/rpcerror.h"
#include "pkg/vss/service/caller.h"
#include "pkg/vss/service/copy/quoted_path.h"
#include "pkg/vss/service/requestpath.h"
#include "pkg/vss/service/rpcserver.h"
#include "pkg/vss/vss.h"
#include "platform/service.h"
#include "platform/win32_error.h"

namespace vssservice {

namespace {

// zerror.Error.Code DownloadLocationAccessDenied.
constexpr std::int32_t kDownloadLocationAccessDenied = 412;
// The Volume Shadow Copy service.
constexpr const char* kVssServiceName = "VSS";

grpc::Status Unknown(const errors::Error& error) { return {grpc::StatusCode::UNKNOWN, error.Message()}; }

}  // namespace

errors::Status CheckRoom(std::uint64_t size, std::int64_t free) {
  if (free < 0) return errors::Failf("could not detect freespace on drive hosting TEMP. aborting");
  const auto available = static_cast<std::uint64_t>(free);
  if (available <= size || available - size <= static_cast<std::uint64_t>(kHeadRoom)) {
    return errors::Failf("could not fit file of size {} bytes in TEMP as there is only {} bytes free", size, free);
  }
  return {};
}

grpc::Status RpcServer::CopyFile(grpc::ServerContext* context, const vssapi::CopyFileRequest* request,
                                 vssapi::CopyFileResponse* response) {
  // Only full paths of a drive are served: nothing is looked at for others.
  for (auto [which, path] : {std::pair{RequestPath::Source, &request->sourcepath()},
                             std::pair{RequestPath::Destination, &request->destinationpath()}}) {
    if (auto valid = CheckRequestPath(which, *path); !valid) {
      return {grpc::StatusCode::INVALID_ARGUMENT, valid.error().Message()};
    }
  }
  // The library may have failed to load at start: every request tries again.
  if (auto loaded = vss::LoadVssApi(); !loaded) return Unknown(loaded.error());

  auto source = localpath::NewFromPublicString(request->sourcepath());
  if (!source) return Unknown(source.error());
  auto info = files::Stat(*source);
  if (!info) return Unknown(vsscopy::PathError(info.error(), "stat", source->String()));
  auto destination = localpath::NewFromPublicString(request->destinationpath());
  if (!destination) return Unknown(destination.error());

  // Nothing is measured, started or snapshotted for a caller that may not
  // have this file copied there.
  auto caller = IdentifyCaller(context->peer(), ListenPort());
  if (!caller) return {grpc::StatusCode::PERMISSION_DENIED, caller.error().Message()};
  if (auto allowed = CheckCallerMayCopy(*caller, *source, *destination); !allowed) {
    if (allowed.error().Is(kErrCallerDenied)) return {grpc::StatusCode::PERMISSION_DENIED, allowed.error().Message()};
    return Unknown(allowed.error());
  }

  auto free = fsutil::GetFreeSpaceForPath(files::TempDir().Raw());
  if (!free) {
    if (free.error().Code() == platform::kErrorAccessDenied) return rpcerror::Error(kDownloadLocationAccessDenied);
    return Unknown(free.error());
  }
  if (auto room = CheckRoom(info->size, *free); !room) return Unknown(room.error());

  auto state = windowsservices::QueryServiceState(kVssServiceName);
  if (!state) {
    logger::Printf("vss:api: could not detect VSS service {}", state.error());
    return Unknown(state.error().Wrap("IsServiceRunning"));
  }
  if (*state != platform::service::kServiceRunning) {
    if (auto started = windowsservices::EnsureStartedService(kVssServiceName); !started) {
      logger::Printf("vss:api: could not start VSS service {}", started.error());
      return Unknown(started.error().Wrap("EnsureStartedService"));
    }
    logger::Printf("vss:api: started VSS service");
  }

  logger::Printf("vss:api: copyrequest [{}] => [{}]", request->sourcepath(), request->destinationpath());
  // The copy works on the paths that were checked, not on the texts received.
  if (auto copied = DoVssCopy(source->String(), destination->String()); !copied) {
    logger::Printf("vss:api: copyrequest failed with error => {}", copied.error());
    return Unknown(copied.error());
  }
  logger::Printf("vss:api copyrequest ok");
  response->set_success(true);
  response->set_message("OK :)");
  return grpc::Status::OK;
}

}  // namespace vssservice
