// Median and range of the repeated runs of one figure.
#pragma once

#include <QList>
#include <QtGlobal>

#include <vector>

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

// Value at the fraction (0 to 1) of the samples, nearest rank; 0 for none.
double percentile(std::vector<qint64> samples, double fraction);

} // namespace Statistics
