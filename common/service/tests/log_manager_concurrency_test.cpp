/*
 * Four threads add 200 error records each to one shared log. After the join, the history must fit
 * its limit in UTF-16 units, begin with an intact first record and hold no replacement character
 * from a split letter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/platform/text.h"
#include "common/service/LogManager.h"

namespace velor {
namespace {

TEST(LogManagerThreads, ConcurrentErrorRecordsStayBoundedAndWhole) {
  LogManager log;
  log.SetOutput(0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) log.AddErrorRecord(w, "복사", "src", "dst", i);
    });
  for (auto& t : workers) t.join();
  const std::string h = log.ErrorHistory();
  EXPECT_LE(text::Utf16Length(h), LogManager::kHistoryUnits - 1);
  EXPECT_EQ(h.rfind(":복사에러:원본-src,대상-dst,Code:", 0), 0u);
  // Every record is whole or cut only at the very end.
  EXPECT_EQ(text::Utf8ToUtf16(h).find(u'\uFFFD'), std::u16string::npos);
}

}  // namespace
}  // namespace velor
