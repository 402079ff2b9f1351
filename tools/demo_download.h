// The demo's download walk: the local service, a package, a broken
// connection and the resume.
#pragma once

namespace velor::demo {
// Returns 0 when every step did what it should.
int RunDownloadDemo();
}
