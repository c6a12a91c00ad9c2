/*
 * Sorts numbers into bars and paints them as two small charts, one of copy latencies and one of a
 * day's copies per half hour. Each setter rebuilds its bins and count and asks for a repaint; the
 * paint event only reads them and hands them to the shared draw_bars. The latency chart also keeps
 * a bin width fitted to its data, from which the axis labels are made at paint time, while the day
 * chart has fixed half-hour bins.
 */
#include "app/history_plots.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPalette>

#include "history/history_query.h"

namespace copier::app {

namespace {

constexpr int BINS = 24;

// A round bin width (1, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a power of ten) so that `bins` of
// them cover `top`.
double round_width(double top, int bins) {
    // The lower bound of 0.001 keeps log10 away from zero. For a top of 55 and 24 bins, raw is
    // 2.29 and power is 1, so the loop passes over 1, 1.5 and 2 and returns 2.5; 24 bins then
    // reach 60.
    const double raw = std::max(top / bins, 1e-3);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        if (step * power >= raw) return step * power;
    }
    return 10.0 * power;
}

QString number_text(double value) {
    if (value >= 100 || value == std::floor(value)) return QString::number(value, 'f', 0);
    return QString::number(value, 'g', 3);
}

// Bars in `plot` with a baseline, the largest count on the left and the axis labels below.
void draw_bars(QPainter& p, const QPalette& pal, const QRect& area, const std::vector<int>& bins,
               const QString& title, const QString& left_label, const QString& mid_label,
               const QString& right_label, const QString& empty_text) {
    const QFontMetrics fm = p.fontMetrics();
    const int line = fm.height();
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QRect(area.left(), area.top(), area.width(), line), Qt::AlignLeft, title);
    const int top_count = bins.empty() ? 0 : *std::max_element(bins.begin(), bins.end());
    const QString top_text = QString::number(top_count);
    const int axis_w = fm.horizontalAdvance(top_text) + 6;
    const QRect plot(area.left() + axis_w, area.top() + line + 4, area.width() - axis_w - 4,
                     area.height() - 2 * line - 10);
    if (plot.width() < 20 || plot.height() < 20) return;
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    // Taking this branch for a zero maximum also keeps the bar heights below from dividing by
    // zero.
    if (top_count == 0) {
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(plot, Qt::AlignCenter, empty_text);
    } else {
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QRect(area.left(), plot.top() - line / 2, axis_w - 4, line), Qt::AlignRight,
                   top_text);
        const double w = static_cast<double>(plot.width()) / static_cast<double>(bins.size());
        const QColor bar = pal.color(QPalette::Highlight);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            if (bins[i] == 0) continue;
            // A bin that holds anything stays visible: 1 copy beside 1000 in a plot 100 pixels
            // high rounds to 0 and is drawn 1 pixel high.
            const int h = std::max(
                1, static_cast<int>(
                       std::lround(plot.height() * static_cast<double>(bins[i]) / top_count)));
            const QRectF r(plot.left() + w * static_cast<double>(i) + 1, plot.bottom() - h,
                           std::max(1.0, w - 2), h);
            p.fillRect(r, bar);
        }
    }
    p.setPen(pal.color(QPalette::WindowText));
    const QRect labels(plot.left(), plot.bottom() + 3, plot.width(), line);
    p.drawText(labels, Qt::AlignLeft, left_label);
    p.drawText(labels, Qt::AlignHCenter, mid_label);
    p.drawText(labels, Qt::AlignRight, right_label);
}

}  // namespace

LatencyHistogram::LatencyHistogram(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("Copy latency histogram"));
    bins_.assign(BINS, 0);
}

void LatencyHistogram::set_latencies(std::vector<double> latencies_ms) {
    count_ = latencies_ms.size();
    bins_.assign(BINS, 0);
    if (!latencies_ms.empty()) {
        const double p99 = *history::percentile_of(latencies_ms, 99.0);
        // Ten percent of room above the 99th percentile: with p99 at 50 ms the axis must cover 55
        // ms, which gives bins of 2.5 ms and an axis up to 60 ms.
        bin_width_ = round_width(std::max(p99 * 1.1, 0.001), BINS);
        for (const double v : latencies_ms) {
            // A negative latency is counted in the first bin, since converting a negative double
            // to an unsigned index is undefined. With 2.5 ms bins, 75 ms gives index 30, which the
            // next line brings down to 23.
            const auto i = static_cast<std::size_t>(std::max(0.0, std::floor(v / bin_width_)));
            ++bins_[std::min<std::size_t>(i, BINS - 1)];
        }
    }
    update();
}

void LatencyHistogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double top = bin_width_ * BINS;
    draw_bars(p, palette(), rect().adjusted(4, 4, -4, -4), bins_,
              tr("Copy latency (frame received to order_send), %n copies", nullptr,
                 static_cast<int>(count_)),
              QStringLiteral("0"), tr("%1 ms").arg(number_text(top / 2)),
              tr("%1 ms").arg(number_text(top)), tr("No copies in this period"));
}

DayActivity::DayActivity(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("Copies of the day"));
}

void DayActivity::set_copies(std::int64_t day_start_us, const std::vector<std::int64_t>& times_us) {
    bins_.assign(48, 0);
    count_ = 0;
    const std::int64_t half_hour = 1800LL * 1000000LL;
    for (const std::int64_t t : times_us) {
        const std::int64_t i = (t - day_start_us) / half_hour;
        // The first test is needed beside the index: the division truncates towards zero, so a
        // time ten minutes before midnight would also give index 0.
        if (t < day_start_us || i >= 48) continue;
        ++bins_[static_cast<std::size_t>(i)];
        ++count_;
    }
    update();
}

void DayActivity::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw_bars(p, palette(), rect().adjusted(4, 4, -4, -4), bins_,
              tr("Today's copies per half hour, %n in all", nullptr, static_cast<int>(count_)),
              QStringLiteral("00:00"), QStringLiteral("12:00"), QStringLiteral("24:00"),
              tr("No copies today"));
}

}  // namespace copier::app
