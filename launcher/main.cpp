// Startdeck, the suite's launcher.
#include "launcher/StartdeckApp.h"

wxIMPLEMENT_APP_NO_MAIN(velor::launcher::CStartdeck_RenewApp);

int main(int argc, char** argv) { return velor::launcher::RunStartdeck(argc, argv); }
