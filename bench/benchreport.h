#pragma once
// One line per compared measurement, which scripts/bench.sh gathers into its
// table:  ZM_RESULT <tab> work <tab> value <tab> goal <tab> met|MISSED|info <tab> detail
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace benchreport {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

enum class Goal { AtMost, AtLeast, Below };

inline void report(const std::string &work, double value, Goal goal, double limit, const std::string &detail)
{
    const bool met = goal == Goal::AtMost ? value <= limit : goal == Goal::AtLeast ? value >= limit : value < limit;
    const char *sign = goal == Goal::AtMost ? "<=" : goal == Goal::AtLeast ? ">=" : "<";
    std::printf("ZM_RESULT\t%s\t%.3g\t%s %.3g\t%s\t%s\n", work.c_str(), value, sign, limit, met ? "met" : "MISSED",
                detail.c_str());
    std::fflush(stdout);
}

// A figure shown beside the compared ones, with no goal of its own.
inline void info(const std::string &work, double value, const std::string &detail)
{
    std::printf("ZM_RESULT\t%s\t%.3g\t-\tinfo\t%s\n", work.c_str(), value, detail.c_str());
    std::fflush(stdout);
}

} // namespace benchreport
