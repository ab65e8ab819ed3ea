// Every input that once broke a reader under the fuzzers (regressions/<target>/), fed to
// that target again: the target checks the reader's promises and throws Finding, or
// lets the reader's own unexpected exception out, when one is broken again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "targets.h"

// A reader of a few kilobytes never asks for a huge block at once (a size field taken on
// trust); the fuzz build stops at the same limit (-malloc_limit_mb in scripts/fuzz.sh).
constexpr std::size_t LARGEST_ALLOCATION = std::size_t{256} << 20;

void* operator new(std::size_t n) {
    if (n > LARGEST_ALLOCATION) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vandrel::fuzz {
namespace {

namespace fs = std::filesystem;

struct Case {
    const Target* target;
    fs::path input;
};

// ctest's list shows the input's path rather than the case's bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.input.string();
}

std::vector<Case> regression_cases() {
    std::vector<Case> cases;
    for (const Target& target : TARGETS) {
        const fs::path dir = fs::path(VANDREL_FUZZ_REGRESSIONS) / target.name;
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> inputs;
        for (const auto& entry : fs::directory_iterator(dir))
            inputs.push_back(entry.path());
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs)
            cases.push_back({&target, input});
    }
    return cases;
}

class FuzzRegression : public testing::TestWithParam<Case> {};

TEST_P(FuzzRegression, ReaderKeepsItsPromises) {
    const Case& c = GetParam();
    std::ifstream in(c.input, std::ios::binary);
    ASSERT_TRUE(in) << c.input;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    EXPECT_NO_THROW(c.target->run(bytes)) << c.input;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(regression_cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                             std::string name = std::string(param.param.target->name) + "_" +
                                                param.param.input.filename().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) {
                                     return !std::isalnum(static_cast<unsigned char>(ch));
                                 },
                                 '_');
                             return name;
                         });

}  // namespace
}  // namespace vandrel::fuzz
