#include "engine/output/riff_chunks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vandrel {
namespace {

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

// A large chunk is copied block by block, and the callback before each block can stop
// the copy part-way.
TEST(RiffChunksTest, StopsBetweenTheBlocksOfALargeChunk) {
    const std::string big(3 << 20, 'm');
    const std::string body =
        "WAVE" + std::string("JUNK") + le32(static_cast<std::uint32_t>(big.size())) + big;
    std::istringstream source("RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
    std::istringstream copy("RIFF" + le32(4) + "WAVE");
    const auto chunks = read_riff_chunks(source);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), 1u);
    const std::vector<ChunkPiece> pieces = merge_chunks(*chunks, *read_riff_chunks(copy));

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    int blocks = 0;
    EXPECT_THROW(write_riff(pieces, source, copy, out,
                            [&blocks] {
                                if (++blocks == 2) throw std::runtime_error("stop");
                            }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 2);
    // Only the first block went out: the stop came before the rest was read.
    EXPECT_LT(std::ftell(out), static_cast<long>(big.size()));

    blocks = 0;
    std::rewind(out);
    write_riff(pieces, source, copy, out, [&blocks] { ++blocks; });
    EXPECT_GT(blocks, 2);
    EXPECT_EQ(std::ftell(out), static_cast<long>(12 + 8 + big.size()));
    std::fclose(out);
}

}  // namespace
}  // namespace vandrel
