#include "exe/zarvod/daemon/filesysteminfo/filesysteminfo.h"

#include "exe/zarvod/daemon/filesysteminfo/reparse.h"
#include "pkg/logger/logger.h"
#include "platform/fs.h"
#include "platform/win32_error.h"

namespace filesysteminfo {

namespace fs = platform::fs;

errors::Result<LinkInfo> IsLink(const localpath::LPath& path) {
  const std::string display = path.String();
  ZARVO_ASSIGN_OR_RETURN(auto attributes, fs::GetFileAttributes(display));
  constexpr std::uint32_t kLinkedFolder = fs::kAttributeReparsePoint | fs::kAttributeDirectory;
  if ((attributes & kLinkedFolder) != kLinkedFolder) return LinkInfo{};

  // GetReparsePoint opens the folder and issues FSCTL_GET_REPARSE_POINT in
  // one call; "not a reparse point" is the control code's failure, every
  // other failure the open's.
  auto data = fs::GetReparsePoint(display);
  if (!data) {
    if (data.error().Code() == platform::kErrorNotAReparsePoint) {
      logger::Printf("DEVIOCONTROL FAIL {}", data.error());
    } else {
      logger::Printf("Could not open path {}", display);
    }
    return errors::Fail(data.error());
  }
  return ParseReparseData(*data);
}

}  // namespace filesysteminfo
