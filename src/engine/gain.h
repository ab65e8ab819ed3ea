#pragma once
// Gains in dB and the texts that show them.

#include <string>

namespace vandrel {

struct ClipMetrics;

// 10^(gain/20) in double precision.
double linear_factor(double gain_db);

// A row's gain text: "-0.30 dB" below 0, else "0.00 dB" (a tiny negative gain
// reads "-0.00 dB").
std::string gain_text(double gain_db);

// A row's status after one measurement:
// "SP 2.0/min (+0.41dB)  ISP 6.0/min (+1.02dB)", a silent peak reading "-inf".
std::string metrics_status_text(const ClipMetrics& m);

}  // namespace vandrel
