// Test helper: rewrites an upgrade-state document for ever, one generation
// after another, until it is killed.
//   state_doc_writer FILE
#include <cstdint>

#include "common/service/StateDocuments.h"
#include "common/service/tests/state_doc_samples.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (uint32_t gen = 1;; ++gen) {
    const velor::_SETUPINFO setup = velor::testing::SampleSetup(gen, 20 + gen % 5, 60 + gen % 7, 3);
    if (!velor::statedoc::WriteSetupInfoList(argv[1], setup)) return 1;
  }
}
