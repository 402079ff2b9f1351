// The suite's encoder library, loaded as the programs load it, and its codec.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/device/scrambit/ScrambitCodec.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"

namespace velor {
namespace {

using MakeCryptographFn = int (*)(const char*, char*);

class EncoderLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen((platform::ProgramFolder() / "libScrambit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    fn_ = reinterpret_cast<MakeCryptographFn>(::dlsym(handle_, "MakeCryptograph"));
    ASSERT_NE(fn_, nullptr);
  }
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }
  // Calls the export as the programs do: a zeroed 256-byte buffer.
  std::pair<int, std::string> Call(const std::string& input) {
    char out[256];
    std::memset(out, 0, sizeof out);
    const int rc = fn_(input.c_str(), out);
    EXPECT_EQ(out[255], '\0');
    return {rc, std::string(out)};
  }
  void* handle_ = nullptr;
  MakeCryptographFn fn_ = nullptr;
};

bool UrlSafe(const std::string& s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

TEST_F(EncoderLibrary, RoundTripOfTheValuesTheProgramsSend) {
  const std::string values[] = {"V_SUITE", "kim.minsu@example.kr", "QN-700", "M12345",
                                text::Utf8ToCp949("홍길동 네비"), "a", "ab", "abc", "a&b=c?d%e+f /g"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    const auto [rc, coded] = Call(v);
    ASSERT_EQ(rc, 1);
    EXPECT_TRUE(UrlSafe(coded)) << coded;
    EXPECT_NE(coded, v);
    EXPECT_EQ(scrambit::Decode(coded), v);
  }
}

TEST_F(EncoderLibrary, EveryByteAndTheLengthLimit) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  // 255 bytes are more than the buffer holds coded; take them in pieces.
  for (size_t at = 0; at < all.size(); at += scrambit::kMaxInputBytes) {
    const std::string piece = all.substr(at, scrambit::kMaxInputBytes);
    const auto [rc, coded] = Call(piece);
    ASSERT_EQ(rc, 1);
    EXPECT_TRUE(UrlSafe(coded));
    EXPECT_LE(coded.size(), 255u);
    EXPECT_EQ(scrambit::Decode(coded), piece);
  }
  const auto [rc, coded] = Call(std::string(scrambit::kMaxInputBytes + 1, 'x'));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(coded, "");
  EXPECT_EQ(Call("").first, 1);
  EXPECT_EQ(scrambit::Decode(Call("").second), "");
  EXPECT_EQ(fn_(nullptr, nullptr), 0);
}

TEST(EncoderCodec, DecodeRefusesWhatItDidNotWrite) {
  EXPECT_FALSE(scrambit::Decode("abc$"));
  EXPECT_FALSE(scrambit::Decode("abcdeA"));  // a length no byte count gives
  EXPECT_FALSE(scrambit::Decode(""));
  // Plain words of a form are not taken for coded values.
  for (const char* plain : {"Card", "Beginner", "100", "QN-700", "V_SUITE"})
    EXPECT_FALSE(scrambit::Decode(plain)) << plain;
  const std::string coded = *scrambit::Encode("V_SUITE");
  std::string bent = coded;
  bent.back() = bent.back() == 'A' ? 'B' : 'A';
  // Either refused (stray bits) or a different value: never the original.
  EXPECT_NE(scrambit::Decode(bent), std::optional<std::string>("V_SUITE"));
  // Equal prefixes code differently at different positions.
  EXPECT_NE(scrambit::Encode("aaaa")->substr(0, 2), scrambit::Encode("aaaa")->substr(2, 2));
}

}  // namespace
}  // namespace velor
