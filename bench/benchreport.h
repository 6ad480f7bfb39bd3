#pragma once
// One line per compared measurement, which scripts/bench.sh gathers into its
// table:  ZM_RESULT <tab> work <tab> value <tab> goal <tab> met|MISSED|info <tab> detail
#include <algorithm>
#include <cstdio>
#include <functional>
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

// Median and spread of a set of samples.
struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread spread(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = median(values);
    s.low = values.front();
    s.high = values.back();
    return s;
}

// Two ways of doing one work, measured in pairs whose order alternates
// (A B, B A, A B ...), so that a change of load during the run falls on both
// alike. Each function returns its own measurement (seconds, say); `ratio`
// holds, per pair, a's measurement over b's.
struct PairRun
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratio;
    Spread ratioSpread() const { return spread(ratio); }
    Spread aSpread() const { return spread(a); }
    Spread bSpread() const { return spread(b); }
};

inline PairRun interleave(int pairs, const std::function<double()> &a, const std::function<double()> &b)
{
    PairRun run;
    for (int i = 0; i < pairs; ++i) {
        double x, y;
        if (i % 2 == 0) {
            x = a();
            y = b();
        } else {
            y = b();
            x = a();
        }
        run.a.push_back(x);
        run.b.push_back(y);
        run.ratio.push_back(y > 0 ? x / y : 0);
    }
    return run;
}

// "median (low-high), n pairs" for a row's detail column.
inline std::string describe(const Spread &s, size_t n, const char *unit = "")
{
    char text[160];
    std::snprintf(text, sizeof text, "median %.3g%s (%.3g-%.3g), %zu pairs", s.median, unit, s.low, s.high, n);
    return text;
}

} // namespace benchreport
