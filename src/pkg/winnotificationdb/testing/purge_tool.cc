// Test helper run on a simulated machine as any account, in that account's
// own environment: purges the account's notification records.
//
//   winnotificationdb_purge_tool <result file>
//
// Writes the error's text to the result file (a host path; empty on success)
// and exits with 0, or 1 on error.
#include <fstream>

#include "pkg/winnotificationdb/winnotificationdb.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto purged = winnotificationdb::PurgeOld();
  std::ofstream(argv[1]) << (purged ? "" : purged.error().Message());
  return purged ? 0 : 1;
}
