#pragma once
// Two small plots the History tab draws with QPainter (the Windows build's Qt has no charts
// module): a histogram of copy latencies and the day's copies over its hours.

#include <cstdint>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

namespace copier::app {

// Bars of how many copies took how long (frame received to order_send called), from 0 to a
// little above the 99th percentile; slower ones are counted in the last bar.
class LatencyHistogram : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(LatencyHistogram)

  public:
    explicit LatencyHistogram(QWidget* parent = nullptr);
    void set_latencies(std::vector<double> latencies_ms);
    const std::vector<int>& bins() const { return bins_; }
    double bin_width_ms() const { return bin_width_; }
    QSize sizeHint() const override { return {320, 170}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<int> bins_;
    double bin_width_ = 1.0;
    std::size_t count_ = 0;
};

// Copies per half hour of one day, local time.
class DayActivity : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(DayActivity)

  public:
    explicit DayActivity(QWidget* parent = nullptr);
    // `day_start_us`: the local midnight that starts the day; `times_us`: copies of that day.
    void set_copies(std::int64_t day_start_us, const std::vector<std::int64_t>& times_us);
    const std::vector<int>& bins() const { return bins_; }
    QSize sizeHint() const override { return {320, 170}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<int> bins_ = std::vector<int>(48, 0);
    std::size_t count_ = 0;
};

}  // namespace copier::app
