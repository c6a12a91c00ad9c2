#pragma once
// The History tab: the stored copies, newest first, filtered by period, symbol and result and
// searched by ticket; the period's totals; a latency histogram and the day's copies; a full
// record on double-click; the filtered rows exported to CSV.
//
// Every read of the database runs on the tab's own reader thread ("history-read"); the UI thread
// only posts a query and draws its answer, so a slow disk never stalls the window. A query that
// a newer one overtook while it waited is not run. The table shows at most ROW_PAGE rows (the
// newest); the totals and plots cover the whole period.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "engine/signal_record.h"
#include "history/history_query.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace copier::app {

class DayActivity;
class HistoryModel;
class LatencyHistogram;

// What one query brings back to the tab.
struct HistoryPage {
    std::uint64_t serial = 0;
    history::HistoryFilter filter;
    std::vector<history::HistoryRow> rows;
    history::HistoryTotals totals;
    std::vector<double> latencies_ms;
    std::int64_t day_start_us = 0;
    std::vector<std::int64_t> day_copies_us;
    std::vector<std::string> symbols;
    std::string error;
};

// The reader thread: runs the newest query posted, hands its page to `deliver` (on the reader
// thread; the tab posts it on to the UI loop).
class HistoryReaderThread {
  public:
    using Query = std::function<HistoryPage(history::HistoryReader&)>;
    HistoryReaderThread(std::filesystem::path path, std::function<void(HistoryPage)> deliver);
    ~HistoryReaderThread();
    void post(Query query);

  private:
    void run();
    std::filesystem::path path_;
    std::function<void(HistoryPage)> deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Query> next_;
    bool stop_ = false;
    std::thread thread_;
};

class HistoryTab : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(HistoryTab)

  public:
    static constexpr std::size_t ROW_PAGE = 500;

    // `database`: data/history.sqlite3 (it may not exist yet).
    HistoryTab(std::filesystem::path database, QWidget* parent = nullptr);
    ~HistoryTab() override;

    // The engine finished records (a batch's final ones): the view is read again shortly, once
    // the store has written them.
    void records_finished(const std::vector<engine::SignalRecord>& records);
    // Reads the history again now.
    void refresh();
    // Writes the filtered rows (all of them, not only the page) to `file`; false with a message
    // when it could not. The export button asks for the file and calls this.
    bool export_to(const QString& file, QString* error = nullptr);
    // The record of the table's row `row` as the double-click dialog shows it.
    QString record_text(int row) const;

    // For tests and screenshots.
    QTableView* table() const { return table_; }
    // The text of the table's cell.
    QString cell(int row, int column) const;
    int row_count() const;
    QLabel* totals_label() const { return totals_; }
    LatencyHistogram* histogram() const { return histogram_; }
    DayActivity* day_activity() const { return day_; }
    QComboBox* period_box() const { return period_; }
    QComboBox* result_box() const { return result_; }
    QLineEdit* search_box() const { return search_; }
    std::uint64_t pages_shown() const { return pages_shown_; }
    const history::HistoryFilter& shown_filter() const { return shown_filter_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    static QString totals_text(const history::HistoryTotals& totals, std::size_t shown);
    history::HistoryFilter filter_from_fields() const;
    void show_page(const HistoryPage& page);
    void show_record(int row);
    void export_clicked();

    std::filesystem::path database_;
    QComboBox* period_ = nullptr;
    QComboBox* symbol_ = nullptr;
    QComboBox* result_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* totals_ = nullptr;
    QTableView* table_ = nullptr;
    HistoryModel* model_ = nullptr;
    LatencyHistogram* histogram_ = nullptr;
    DayActivity* day_ = nullptr;
    QTimer* refresh_soon_ = nullptr;
    history::HistoryFilter shown_filter_;
    std::uint64_t serial_ = 0;
    std::uint64_t pages_shown_ = 0;
    bool stale_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<HistoryReaderThread> reader_;
};

}  // namespace copier::app
