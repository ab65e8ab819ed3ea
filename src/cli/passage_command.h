#pragma once
// `vandrel-cli passage`: one passage of a master encoded and decoded again, written as
// WAV files to listen to elsewhere, with each one's peaks and overs.

#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace vandrel::cli {

struct PassageOptions {
    std::string file;
    std::string at;  // TIME as given: seconds, m:ss.fff or h:mm:ss.fff
    double length_s = 2.0;
    std::string codecs = "aac";
    double gain_db = 0.0;
    std::string write_dir;
    std::string format = "table";
};

// The seconds of a time written as "83.5", "1:23.5" or "1:01:23.500"; nothing for any
// other text (a negative time, minutes or seconds of 60 and more after a colon).
std::optional<double> parse_time(std::string_view text);

// Adds the verb and its options, filling `options` as they are parsed.
CLI::App* add_passage_verb(CLI::App& app, PassageOptions& options);

int passage(const PassageOptions& options);

}  // namespace vandrel::cli
