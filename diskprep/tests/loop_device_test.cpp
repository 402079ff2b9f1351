// On a real block device (a loop device over an image; root only, skipped
// otherwise): the raw handle's sizes and exclusivity, and the library's
// refusal of a disk that is not removable, with the machine's own tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/platform/blockdev.h"
#include "diskprep/Diskprep.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {

class LoopDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    const auto r = testing::RunTool({"losetup", "--find", "--show", card_.image().string()});
    if (r.status != 0) GTEST_SKIP() << "no loop device: " << r.output;
    device_ = r.output.substr(0, r.output.find('\n'));
    platform::SetBlockTablesForTesting(std::nullopt);  // the machine's own mount table and sysfs
  }
  void TearDown() override {
    if (!device_.empty()) testing::RunTool({"losetup", "-d", device_});
  }
  testing::FakeCard card_{131072};  // 64 MiB
  std::string device_;
};

TEST_F(LoopDevice, RawHandleSizesAndExclusiveAccess) {
  platform::BlockDevice::OpenError err{};
  auto dev = platform::BlockDevice::Open(device_, true, &err);
  ASSERT_TRUE(dev) << static_cast<int>(err);
  EXPECT_FALSE(dev->IsImage());
  EXPECT_EQ(dev->SizeBytes(), 131072ull * 512);
  EXPECT_EQ(dev->LogicalSectorSize(), 512u);
  EXPECT_FALSE(platform::BlockDevice::Open(device_, true, &err));
  EXPECT_EQ(err, platform::BlockDevice::OpenError::kBusy);
  const std::string bytes(512, 'q');
  EXPECT_TRUE(dev->WriteAt(512, bytes.data(), 512));
  EXPECT_FALSE(dev->WriteAt(131072ull * 512, bytes.data(), 512));
  EXPECT_TRUE(dev->ZeroAt(1024, 4096));
  EXPECT_TRUE(dev->Flush());
  dev.reset();
  EXPECT_EQ(card_.ReadSectors(1, 1), bytes);
}

TEST_F(LoopDevice, NotRemovableSoNeverWritten) {
  const std::string before = card_.Hash();
  testing::ExpectEnd(testing::RunToEnd(&Format_Low, device_), 0, 101);
  testing::ExpectEnd(testing::RunToEnd(&FormatAndroid, device_), 0, 101);
  testing::ExpectEnd(testing::RunToEnd(&FormatEx, device_), 0, 101);
  EXPECT_EQ(Clear_MBR(device_.c_str()), 0);
  EXPECT_EQ(IsSupportFastBoot(device_.c_str()), 0);
  EXPECT_EQ(card_.Hash(), before);
}

}  // namespace
}  // namespace velor::diskprep
