#pragma once
// How long each codec's pieces of the joint searches take, so that the slowest are
// started first: by the mean of their pieces timed so far, else by the codec's relative
// time, scaled as the timed codecs ran against theirs. Only the order work starts in
// depends on it, never what is measured.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vandrel {

class CodecTimes {
public:
    // The chain's codecs, by name.
    explicit CodecTimes(const std::vector<std::string>& codecs);

    // A piece of `codec` begun at `began` has just ended.
    void add(std::size_t codec, std::chrono::steady_clock::time_point began);
    // The chain's codecs, the slowest first (ties in the chain's order).
    std::vector<std::size_t> slowest_first() const;

private:
    struct Timed {
        double relative = 1.0;
        double seconds = 0.0;
        int count = 0;
    };
    std::vector<Timed> codecs_;
};

}  // namespace vandrel
