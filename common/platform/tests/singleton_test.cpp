// Singletons torn down once, in creation order, the first one being the one
// that created the second in its constructor.
#include "common/platform/singleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velor::platform {
namespace {

std::vector<std::string> g_torn_down;

struct Owned {
  ~Owned() { g_torn_down.push_back("owned"); }
};
struct Owner {
  Owner() { SingletonOf<Owned>().Get([] { return new Owned(); }); }
  ~Owner() {
    g_torn_down.push_back("owner");
    SingletonOf<Owned>().Destroy();  // the owner takes what it made along
  }
};
struct Later {
  ~Later() { g_torn_down.push_back("later"); }
};

TEST(Singletons, TornDownOnceInCreationOrder) {
  g_torn_down.clear();
  Later* later = SingletonOf<Later>().Get([] { return new Later(); });
  Owner* owner = SingletonOf<Owner>().Get([] { return new Owner(); });
  ASSERT_TRUE(later && owner);
  EXPECT_EQ(SingletonOf<Owner>().Get([] { return new Owner(); }), owner);  // the same object
  TearDownSingletons();
  EXPECT_EQ(g_torn_down, (std::vector<std::string>{"later", "owner", "owned"}));
  TearDownSingletons();  // nothing left
  EXPECT_EQ(g_torn_down.size(), 3u);

  // Made again after the tear-down, and deleted by hand once.
  g_torn_down.clear();
  SingletonOf<Owner>().Get([] { return new Owner(); });
  SingletonOf<Owner>().Destroy();
  SingletonOf<Owner>().Destroy();
  TearDownSingletons();
  EXPECT_EQ(g_torn_down, (std::vector<std::string>{"owner", "owned"}));
}

}  // namespace
}  // namespace velor::platform
