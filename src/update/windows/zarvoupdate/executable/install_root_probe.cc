// A test program: placed on a simulated machine's drive as the updater, it
// reports what the install-root operations give from there.
//
//   install_root_probe paths <host file>        the paths, as JSON
//   install_root_probe ensure-data <host file>  EnsureWritableDataDir's error ("" on success)
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/system/system.h"
#include "update/windows/zarvoupdate/executable/executable.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  nlohmann::ordered_json out;
  if (mode == "paths") {
    out["ExecDirectory"] = pkgsystem::GetExecDirectory();
    out["Rootpath"] = executable::GetRootpath().Raw();
    out["DataManifest"] = executable::GetDataLocalPath({"1.2.3.4.json"}).Raw();
    out["Current"] = executable::GetCurrentLocalPath().Raw();
    out["UpdateExe"] = executable::UpdateExe().Raw();
    out["VSSExe"] = executable::VSSExe().Raw();
    out["CurrentExe"] = executable::CurrentExe().Raw();
    out["ZarvodExe"] = executable::ZarvodExe().Raw();
    out["AppIcon"] = executable::AppIcon().Raw();
  } else if (mode == "ensure-data") {
    auto ensured = executable::EnsureWritableDataDir();
    out["error"] = ensured ? std::string() : ensured.error().Message();
  } else {
    return 2;
  }
  std::ofstream(argv[2]) << out.dump() << "\n";
  return 0;
}
