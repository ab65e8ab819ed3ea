#pragma once
// Decibels of a linear value, the same figure on every platform.

namespace vandrel {

// 20 log10(linear) for a finite linear > 0, computed from additions, multiplications and
// divisions alone: the C libraries' log10 round differently in the last digit from one
// platform to another, and a reported peak must not.
double decibels_of(double linear);

}  // namespace vandrel
