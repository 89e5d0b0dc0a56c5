// Summaries of repeated runs.
#include "Statistics.h"

#include <algorithm>

namespace Statistics {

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

} // namespace Statistics
