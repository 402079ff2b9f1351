// Only a removable card that holds no system folder is ever written, and
// only through exclusive access taken after its file systems are unmounted.
// Every refusal leaves the image exactly as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {
using testing::kCardSectors;
using testing::FormatEx2Void;

using testing::FakeCard;



struct RefusalCase {
  const char* name;
  std::function<void(FakeCard&)> setup;
  int low;       // Format_Low and FormatAndroid
  int clear;     // Clear_MBR, which leaves the card mounted
  int system;    // FormatEx / FormatEx2
  int check = 304;  // the layout check at the end
};

int g_lock_fd = -1;  // held by the case that refuses exclusive access

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, WritesNothing) {
  const RefusalCase& c = GetParam();
  FakeCard card(kCardSectors);
  // A card with a file system of its own, so that the system routine has a
  // volume to work on.
  ASSERT_EQ(testing::RunTool({"mkfs.fat", "-F", "32", "-n", "OLDCARD", card.image().string()}).status, 0);
  c.setup(card);
  const std::string before = card.Hash();

  testing::ExpectEnd(testing::RunToEnd(&Format_Low, card.Drive()), 0, c.low);
  testing::ExpectEnd(testing::RunToEnd(&FormatAndroid, card.Drive()), 0, c.low);
  for (testing::ExportFn fn : {testing::ExportFn{&FormatEx}, testing::ExportFn{&FormatEx2Void}}) {
    const auto ms = testing::RunToEnd(fn, card.Drive());
    ASSERT_GE(ms.size(), 2u);
    EXPECT_EQ(ms[ms.size() - 2].msg, WM_DISKPREP_DONE);
    EXPECT_EQ(ms[ms.size() - 2].wParam, 0u);
    EXPECT_EQ(ms[ms.size() - 2].lParam, c.system);
  }
  EXPECT_EQ(card.Hash(), before);
  const size_t unmounts = card.unmounted.size();
  EXPECT_EQ(Clear_MBR(card.Drive().c_str()), c.clear);
  EXPECT_EQ(card.unmounted.size(), unmounts);  // clearing the table unmounts nothing
  if (c.clear == 1)
    EXPECT_EQ(card.ReadSectors(0, 1), std::string(512, '\0'));
  else
    EXPECT_EQ(card.Hash(), before);
  if (g_lock_fd >= 0) {
    ::close(g_lock_fd);
    g_lock_fd = -1;
  }
  EXPECT_EQ(CSD_Manager().CheckFastBootLayout(card.Drive()), c.low == 101 ? 101 : c.check);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Refusal,
    ::testing::Values(
        RefusalCase{"root_on_the_card", [](FakeCard& c) { c.AddMount("/", 1, "ext4"); }, 101, 0, 101},
        RefusalCase{"boot_efi_on_the_card", [](FakeCard& c) { c.AddMount("/boot/efi", 2); }, 101, 0, 101},
        RefusalCase{"home_on_the_card", [](FakeCard& c) { c.AddMount("/home", 1, "ext4"); }, 101, 0, 101},
        RefusalCase{"swap_on_the_card", [](FakeCard& c) { c.AddSwap(c.image().string()); }, 101, 0, 101},
        RefusalCase{"not_removable", [](FakeCard& c) { c.SetRemovable(false); }, 101, 0, 101},
        RefusalCase{"cannot_unmount",
                    [](FakeCard& c) {
                      const fs::path mnt = c.root() / "mnt";
                      fs::create_directory(mnt);
                      c.AddMount(mnt, 1);
                      c.allow_unmount = false;
                    },
                    // The card stays mounted: the table goes, the file system
                    // at sector 0 with it.
                    103, 1, 8, 307},
        RefusalCase{"exclusive_access_refused",
                    [](FakeCard& c) {
                      g_lock_fd = ::open(c.image().c_str(), O_RDONLY | O_CLOEXEC);
                      ASSERT_EQ(::flock(g_lock_fd, LOCK_EX | LOCK_NB), 0);
                    },
                    103, 0, 8}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Refusal, UnmountsTheCardBeforeWriting) {
  FakeCard card(kCardSectors);
  const fs::path a = card.root() / "card", b = card.root() / "card" / "inner";
  fs::create_directories(b);
  card.AddMount(a, 1);
  card.AddMount(b, 2);
  testing::ExpectEnd(testing::RunToEnd(&Format_Low, a.string()), 1, 0);
  // Deepest first; then the new volume goes back where the card was.
  ASSERT_GE(card.unmounted.size(), 2u);
  EXPECT_EQ(card.unmounted[0], b);
  EXPECT_EQ(card.unmounted[1], a);
  ASSERT_EQ(card.mounted.size(), 1u);
  EXPECT_EQ(card.mounted[0].mount_point, a);
  EXPECT_EQ(card.mounted[0].offset, 8192ull * 512);
  EXPECT_EQ(card.mounted[0].options, "rw");
}

TEST(Refusal, DriveThatIsNoDisk) {
  velor::testing::TempDir dir;
  FakeCard card(kCardSectors);
  // A plain folder, a file that is not a known image, a missing path.
  for (const fs::path& p : {dir.path(), dir.Write("x.img", "data"), dir.path() / "missing"}) {
    SCOPED_TRACE(p);
    testing::ExpectEnd(testing::RunToEnd(&Format_Low, p.string()), 0, 103);
    EXPECT_EQ(Clear_MBR(p.c_str()), 0);
    EXPECT_EQ(IsSupportFastBoot(p.c_str()), 0);
    testing::ExpectEnd(testing::RunToEnd(&FormatEx, p.string()), 0, 11, -1, 0);
  }
}

}  // namespace
}  // namespace velor::diskprep
