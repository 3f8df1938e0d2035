// ZarvoVSS: the shadow-copy service. Runs under the service manager, or on a
// console until Ctrl+C; "stdoutlog" among the arguments keeps the log on
// standard error. The exit code is 0 in every case; what went wrong is logged.
#include "base/errors/errors.h"
#include "pkg/logger/logger.h"
#include "pkg/vss/service/rpcserver.h"
#include "platform/svcrun.h"
#include "whitelabels/current.h"

int main() {
  try {
    const whitelabels::Whitelabel& brand = whitelabels::CurrentConfig();
    vssservice::RpcServer server;
    if (auto run = platform::service::Run(server, brand.WindowsVSSServiceName()); !run) {
      logger::Printf("service exit with error: {}", run.error());
    } else {
      logger::Printf("service exit ok");
    }
    return 0;
  } catch (const errors::Panic& panic) {
    vssservice::EndWithUnrecoverable(panic.what());
  }
}
