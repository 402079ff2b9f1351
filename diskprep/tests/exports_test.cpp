// The shared library as the upgrade manager binds it: loaded by path, its
// six entry points found by name, reporting through the caller's window.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "diskprep/Diskprep.h"
#include "diskprep/tests/card_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::diskprep {
namespace {

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(DISKPREP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }
  template <class Fn>
  Fn Bind(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(Library, ExportsTheSixEntryPointsByName) {
  EXPECT_NE(Bind<FormatExFn>("FormatEx"), nullptr);
  EXPECT_NE(Bind<FormatEx2Fn>("FormatEx2"), nullptr);
  EXPECT_NE(Bind<Format_LowFn>("Format_Low"), nullptr);
  EXPECT_NE(Bind<FormatAndroidFn>("FormatAndroid"), nullptr);
  EXPECT_NE(Bind<IsSupportFastBootFn>("IsSupportFastBoot"), nullptr);
  EXPECT_NE(Bind<Clear_MBRFn>("Clear_MBR"), nullptr);
}

TEST_F(Library, ReportsThroughTheCallersWindow) {
  auto is_fast = Bind<IsSupportFastBootFn>("IsSupportFastBoot");
  auto clear = Bind<Clear_MBRFn>("Clear_MBR");
  auto ex2 = Bind<FormatEx2Fn>("FormatEx2");
  auto low = Bind<Format_LowFn>("Format_Low");
  ASSERT_TRUE(is_fast && clear && ex2 && low);
  auto target = std::make_shared<platform::RecordingTarget>();
  EXPECT_EQ(is_fast(""), 0);
  EXPECT_EQ(clear(""), 0);
  EXPECT_EQ(ex2("", ::diskprep::WindowFor(target), 0), 0);
  EXPECT_TRUE(target->Messages().empty());

  // A file that is no disk (the library sees the real system's tables):
  // refused before anything is opened for writing, reported in full.
  velor::testing::TempDir dir;
  const std::string file = dir.Write("plain.img", std::string(4096, 'x')).string();
  EXPECT_EQ(is_fast(file.c_str()), 0);
  low(file.c_str(), ::diskprep::WindowFor(target), 0);
  ASSERT_TRUE(target->WaitFor(testing::Finished, velor::testing::WaitCeilingMs(60000)));
  testing::ExpectEnd(target->Messages(), 0, 103);
  EXPECT_EQ(dir.Read("plain.img"), std::string(4096, 'x'));
}

}  // namespace
}  // namespace velor::diskprep
