// Median and range of the repeated runs of one figure.
#pragma once

#include <QList>

struct Summary
{
    int count = 0;
    double median = 0;
    double min = 0;
    double max = 0;

    // (max - min) / median, in percent; 0 when the median is 0.
    double spreadPercent() const { return median != 0 ? (max - min) / median * 100.0 : 0.0; }
};

namespace Statistics {

Summary summarize(QList<double> values);

} // namespace Statistics
