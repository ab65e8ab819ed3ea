#include "engine/search/codec_times.h"

#include <algorithm>
#include <numeric>

#include "toolchain/codecs.h"

namespace vandrel {

CodecTimes::CodecTimes(const std::vector<std::string>& codecs) {
    for (const std::string& name : codecs)
        codecs_.push_back({codec_named(name).relative_time, 0.0, 0});
}

void CodecTimes::add(std::size_t codec, std::chrono::steady_clock::time_point began) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - began;
    codecs_.at(codec).seconds += taken.count();
    ++codecs_.at(codec).count;
}

std::vector<std::size_t> CodecTimes::slowest_first() const {
    double scale = 0.0;
    int timed = 0;
    for (const Timed& t : codecs_) {
        if (t.count == 0) continue;
        scale += t.seconds / t.count / t.relative;
        ++timed;
    }
    scale = timed > 0 ? scale / timed : 1.0;
    std::vector<double> time;
    for (const Timed& t : codecs_)
        time.push_back(t.count > 0 ? t.seconds / t.count : t.relative * scale);
    std::vector<std::size_t> order(codecs_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&time](std::size_t a, std::size_t b) { return time[a] > time[b]; });
    return order;
}

}  // namespace vandrel
