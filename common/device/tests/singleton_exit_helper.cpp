// A program that ends with the suite's singletons still alive, the way a
// program returns from main or calls exit(): singleton_exit_helper MODE FOLDER
// (MODE "return" or "exit"; FOLDER plays the program folder).
#include <cstdlib>
#include <cstring>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/folders.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  velor::platform::SetProgramFolderForTesting(argv[2]);
  // Created in the order of the programs' start-up.
  if (!velor::CUserInfo::GetInstance() || !velor::CFileManager::GetInstance() || !velor::CAppState::GetInstance())
    return 3;
  velor::CVelorParser::GetInstance()->RecentMapVer = "21.1.3";
  if (std::strcmp(argv[1], "exit") == 0) std::exit(0);
  return 0;
}
