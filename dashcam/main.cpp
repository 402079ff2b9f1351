// Camwarden, the suite's dashcam manager. Until its windows exist the entry
// runs the start-up (lock, hand-off, parts, version text) and ends.
#include "dashcam/CamwardenApp.h"

int main(int argc, char** argv) {
  velor::camwarden::CCamwardenApp app;
  return app.InitInstance(argc, argv, {});
}
