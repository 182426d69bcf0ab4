// tests/foundation/crypto/crypto_paths.h: runs a test once on the portable
// code and once on the processor's instructions (skipped where the processor
// lacks them), through the force_portable hook of the code under test.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavrin::test {

enum class crypto_path { portable, hardware };

inline void PrintTo(crypto_path path, std::ostream* out) {
  *out << (path == crypto_path::portable ? "portable" : "hardware");
}

inline std::string crypto_path_name(const testing::TestParamInfo<crypto_path>& param_info) {
  return param_info.param == crypto_path::portable ? "Portable" : "Hardware";
}

// available(), in_use() and force_portable(bool) of one algorithm.
template <bool (*available)(), bool (*in_use)(), void (*force_portable)(bool)>
class on_each_crypto_path : public testing::TestWithParam<crypto_path> {
 protected:
  void SetUp() override {
    if (GetParam() == crypto_path::hardware && !available())
      GTEST_SKIP() << "this processor lacks the instructions";
    force_portable(GetParam() == crypto_path::portable);
    ASSERT_EQ(in_use(), GetParam() == crypto_path::hardware);
  }
  void TearDown() override { force_portable(false); }
};

#define TAVRIN_ON_EACH_CRYPTO_PATH(suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(Paths, suite,                                                     \
                           testing::Values(::tavrin::test::crypto_path::portable,            \
                                           ::tavrin::test::crypto_path::hardware),           \
                           ::tavrin::test::crypto_path_name)

}  // namespace tavrin::test
