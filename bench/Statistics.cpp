// Summaries of repeated runs.
#include "Statistics.h"

#include <algorithm>

namespace Statistics {

// Takes the list by value, so sorting does not touch the caller's copy. An empty list gives count
// 0 and zeros elsewhere. For an even count the median is the mean of the two middle values: {1, 3,
// 5, 7} has middle 2, so the median is (3 + 5) / 2 = 4.
Summary summarize(QList<double> values)
{
    Summary summary;
    summary.count = int(values.size());
    if (values.isEmpty())
        return summary;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    summary.median = values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2.0;
    summary.min = values.constFirst();
    summary.max = values.constLast();
    return summary;
}

double percentile(std::vector<qint64> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, truncated: a fraction of 0.95 over 20 samples gives 19.5, which becomes rank
    // 19 and returns samples[18]. The clamp keeps the rank between 1 and the sample count, so 0
    // returns the smallest value and 1 the largest.
    const size_t rank = size_t(std::clamp(fraction * double(samples.size()) + 0.5, 1.0, double(samples.size())));
    return double(samples[rank - 1]);
}

} // namespace Statistics
