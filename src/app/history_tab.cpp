/*
 * Shows stored copies in a table with totals and two plots, and keeps the database reads for that
 * view off the UI thread. A changed filter field or a finished record starts one timer, whose
 * refresh posts a query with a serial number to the reader thread; the page it returns is queued
 * back to the UI loop, where show_page drops it if a newer refresh has been made. An export opens
 * the database with a reader of its own, on a detached thread when the button starts it. Work that
 * may outlive the tab holds a shared flag, which the destructor clears and which is tested on the
 * UI thread before the tab is touched.
 */
#include "app/history_tab.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/history_plots.h"
#include "core/atomic_file.h"
#include "core/thread_guard.h"
#include "history/history_csv.h"

namespace copier::app {

namespace {

using history::HistoryFilter;
using history::HistoryRow;

constexpr std::int64_t DAY_US = 86400LL * 1000000LL;
// Records finished: the store writes them within a batch or two; read after this.
constexpr int REFRESH_AFTER_RECORDS_MS = 400;

// The length is passed along, so a zero byte inside the text does not cut it short.
QString qtext(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString local_time(std::int64_t micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// No value gives an empty cell rather than a zero. Without `decimals` up to ten significant digits
// are shown and trailing zeros fall away, so 1.10500 reads 1.105.
QString number(const std::optional<double>& value, int decimals = -1) {
    if (!value) return {};
    return decimals < 0 ? QString::number(*value, 'g', 10) : QString::number(*value, 'f', decimals);
}

// Counts back in calendar days, not in multiples of 24 hours, so the result is a local midnight
// even when the clocks changed in between.
std::int64_t local_midnight_us(std::int64_t days_back) {
    const QDateTime start(QDate::currentDate().addDays(-days_back), QTime(0, 0));
    return start.toMSecsSinceEpoch() * 1000;
}

// Opens its own reader, so it shares nothing with the reader thread and can run on whichever
// thread calls it. The page limit in the caller's filter is replaced by 0, meaning all rows.
// Failures come out as exceptions for the caller to report.
std::size_t export_rows(const std::filesystem::path& database, HistoryFilter filter,
                        const std::filesystem::path& file) {
    history::HistoryReader reader(database);
    filter.limit = 0;
    std::vector<HistoryRow> rows = reader.rows(filter);
    // The query gives the newest row first, as the table shows it; the file runs from oldest to
    // newest.
    std::reverse(rows.begin(), rows.end());
    std::ostringstream text;
    history::write_csv(text, rows);
    // The whole text is built before the file is touched, so a failed read leaves an existing file
    // as it was.
    files::write_file_atomic(file, text.str());
    return rows.size();
}

}  // namespace

// The page of rows the table shows; a cell's text is made when the view paints it, so a new page
// costs the UI thread a model reset, not thousands of items.
class HistoryModel : public QAbstractTableModel {
    // Uses the tab's translation context, so the column titles are looked up together with the
    // tab's other texts.
    Q_DECLARE_TR_FUNCTIONS(HistoryTab)

  public:
    // The column numbers in headerData, data and the width samples of the tab's constructor must
    // stay in step with this count and with each other.
    static constexpr int COLUMNS = 14;
    using QAbstractTableModel::QAbstractTableModel;

    // The rows are swapped between the begin and end of a reset, as Qt requires; the view then
    // drops its indexes and its selection, so a selected row does not survive a new page.
    void set_rows(std::vector<HistoryRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<HistoryRow>& rows() const { return rows_; }

    // A table has no child rows, so a valid parent has to answer 0; the same holds for the
    // columns.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : COLUMNS;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        switch (section) {
            case 0:
                return tr("Received");
            case 1:
                return tr("Event");
            case 2:
                return tr("Master ticket");
            case 3:
                return tr("Local ticket");
            case 4:
                return tr("Symbol");
            case 5:
                return tr("Side");
            case 6:
                return tr("Volume");
            case 7:
                return tr("Request price");
            case 8:
                return tr("Fill price");
            case 9:
                return tr("Slippage (pt)");
            case 10:
                return tr("Result");
            case 11:
                return tr("Reason");
            case 12:
                return tr("Latency (ms)");
            case 13:
                return tr("Profit");
            default:
                return {};
        }
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        const HistoryRow& r = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::TextAlignmentRole) {
            const int c = index.column();
            // The right-aligned columns are the local ticket, volume to slippage, latency and
            // profit. The master ticket is stored as text and stays on the left.
            const bool numeric = c == 3 || (c >= 6 && c <= 9) || c == 12 || c == 13;
            return QVariant::fromValue(Qt::Alignment(numeric ? Qt::AlignRight | Qt::AlignVCenter
                                                             : Qt::AlignLeft | Qt::AlignVCenter));
        }
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case 0:
                return local_time(r.received_us);
            case 1:
                return qtext(r.event);
            case 2:
                return qtext(r.master_ticket);
            case 3:
                return r.local_ticket ? QString::number(*r.local_ticket) : QString();
            case 4:
                // A copy without a local symbol shows the master's instead. The volume below falls
                // back in the same way, so such a row may show the master's lots.
                return qtext(r.local_symbol.empty() ? r.master_symbol : r.local_symbol);
            case 5:
                return qtext(r.side);
            case 6:
                return number(r.local_volume ? r.local_volume : r.master_volume);
            case 7:
                return number(r.request_price);
            case 8:
                return number(r.fill_price);
            case 9:
                return number(r.slippage_points, 1);
            case 10:
                return qtext(r.result);
            case 11:
                return qtext(r.reason);
            case 12:
                return number(r.latency_ms(), 2);
            case 13:
                return number(r.profit, 2);
            default:
                return {};
        }
    }

  private:
    std::vector<HistoryRow> rows_;
};

// ---------------------------------------------------------------------------------------------

HistoryReaderThread::HistoryReaderThread(std::filesystem::path path,
                                         std::function<void(HistoryPage)> deliver)
    : path_(std::move(path)), deliver_(std::move(deliver)) {
    // Started in the body, once the mutex, the condition variable and the query slot exist,
    // because run() uses them at once.
    thread_ = std::thread([this] { threads::run_guarded("history-read", [this] { run(); }); });
}

// Drops a query that is still waiting but lets a running one finish: the join blocks until its
// page has been delivered. `deliver_` must therefore stay callable until this destructor returns.
HistoryReaderThread::~HistoryReaderThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        next_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// There is one slot and no queue, so however many queries arrive during a slow read, only the last
// of them runs afterwards. The caller waits for the mutex at most, not for the database.
void HistoryReaderThread::post(Query query) {
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(query);  // an older one still waiting is overtaken
    }
    wake_.notify_one();
}

void HistoryReaderThread::run() {
    // Created on this thread and used by its queries only, one at a time, so the reader needs no
    // lock.
    history::HistoryReader reader(path_);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition is tested before sleeping, so a query posted before the thread got here is
        // not missed, and a spurious wake-up goes back to waiting.
        wake_.wait(lock, [this] { return stop_ || next_; });
        if (stop_) return;
        Query query = std::move(*next_);
        // Moving the query out leaves the optional engaged, so without this reset the loop would
        // run again with an emptied function.
        next_.reset();
        // The lock is not held while reading or delivering; otherwise post() would stall the UI
        // thread for as long as the query takes.
        lock.unlock();
        HistoryPage page;
        try {
            page = query(reader);
        } catch (const std::exception& e) {
            // The assignment did not take place, so the page still has serial 0. show_page lets
            // that number through, and the error is shown whichever refresh it came from.
            page.error = e.what();
        }
        deliver_(std::move(page));
        lock.lock();
    }
}

// ---------------------------------------------------------------------------------------------

HistoryTab::HistoryTab(std::filesystem::path database, QWidget* parent)
    : QWidget(parent), database_(std::move(database)) {
    auto* outer = new QVBoxLayout(this);

    auto* filters = new QHBoxLayout();
    period_ = new QComboBox(this);
    // The item data is the number of days to go back from today's midnight; -1 stands for no lower
    // bound. filter_from_fields reads it.
    period_->addItem(tr("Today"), 0);
    period_->addItem(tr("Last 7 days"), 7);
    period_->addItem(tr("Last 30 days"), 30);
    period_->addItem(tr("Last 365 days"), 365);
    period_->addItem(tr("All"), -1);
    // Chosen before the signals are connected, so setting up the fields starts no refresh.
    period_->setCurrentIndex(1);
    period_->setAccessibleName(tr("Period"));
    symbol_ = new QComboBox(this);
    symbol_->addItem(tr("All symbols"), QString());
    symbol_->setAccessibleName(tr("Symbol"));
    result_ = new QComboBox(this);
    result_->addItem(tr("All results"), QString());
    // The data holds the code the filter compares, apart from the label, so translating the label
    // does not change the query.
    result_->addItem(tr("Copied"), QStringLiteral("copied"));
    result_->addItem(tr("Failed"), QStringLiteral("failed"));
    result_->addItem(tr("Skipped"), QStringLiteral("skipped"));
    result_->addItem(tr("Not copied"), QStringLiteral("not_copied"));
    result_->setAccessibleName(tr("Result"));
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(tr("Search ticket"));
    search_->setAccessibleName(tr("Search ticket"));
    search_->setClearButtonEnabled(true);
    export_ = new QPushButton(tr("Export CSV…"), this);
    filters->addWidget(new QLabel(tr("Period:"), this));
    filters->addWidget(period_);
    filters->addWidget(symbol_);
    filters->addWidget(result_);
    filters->addWidget(search_, 1);
    filters->addWidget(export_);
    outer->addLayout(filters);

    totals_ = new QLabel(this);
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Three lines from the start, so that the layout makes room for them before the first page.
    totals_->setText(totals_text({}, 0));
    outer->addWidget(totals_);

    auto* split = new QSplitter(Qt::Vertical, this);
    model_ = new HistoryModel(this);
    table_ = new QTableView(split);
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    table_->setAccessibleName(tr("Copies"));
    // Widths from the font, set once: measuring the rows' contents at each page would cost the
    // UI thread time in proportion to the page.
    {
        const QFontMetrics fm = table_->fontMetrics();
        const char* samples[HistoryModel::COLUMNS] = {"0000-00-00 00:00:00.000",
                                                      "PARTIAL_CLOSE",
                                                      "0000000000",
                                                      "0000000000",
                                                      "XAUUSD.m",
                                                      "SELL",
                                                      "000.00",
                                                      "0000.00000",
                                                      "0000.00000",
                                                      "-000.0",
                                                      "not_copied",
                                                      "symbol not found: XXXXXX",
                                                      "0000.00",
                                                      "-00000.00"};
        for (int c = 0; c < HistoryModel::COLUMNS; ++c) {
            const QString header =
                model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            // Each column takes the wider of its sample and its translated title, plus some room
            // for the cell's margins.
            const int w = std::max(fm.horizontalAdvance(QString::fromLatin1(samples[c])),
                                   fm.horizontalAdvance(header));
            table_->setColumnWidth(c, w + fm.averageCharWidth() + 6);
        }
    }
    auto* plots = new QWidget(split);
    auto* plots_row = new QHBoxLayout(plots);
    plots_row->setContentsMargins(0, 0, 0, 0);
    histogram_ = new LatencyHistogram(plots);
    day_ = new DayActivity(plots);
    plots_row->addWidget(histogram_, 1);
    plots_row->addWidget(day_, 1);
    split->addWidget(table_);
    split->addWidget(plots);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    outer->addWidget(split, 1);

    refresh_soon_ = new QTimer(this);
    refresh_soon_->setSingleShot(true);
    connect(refresh_soon_, &QTimer::timeout, this, [this] { refresh(); });
    // Starting a running timer begins its wait again, so typing a ticket number gives one query
    // 150 ms after the last key and not one for each digit.
    auto later = [this] { refresh_soon_->start(150); };
    connect(period_, &QComboBox::currentIndexChanged, this, later);
    connect(symbol_, &QComboBox::currentIndexChanged, this, later);
    connect(result_, &QComboBox::currentIndexChanged, this, later);
    connect(search_, &QLineEdit::textChanged, this, later);
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // An exception must not leave a slot and run through Qt's event loop, so it ends here; the
        // same is done for the export button.
        try {
            show_record(index.row());
        } catch (...) {
        }
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        try {
            export_clicked();
        } catch (...) {
        }
    });

    // The reader's answer goes to the UI loop; a tab that is gone by then drops it.
    reader_ = std::make_unique<HistoryReaderThread>(database_,
                                                    [alive = alive_, tab = this](HistoryPage page) {
                                                        // Called on the reader thread, which must not touch
                                                        // widgets. The call is posted to the application
                                                        // object and not to the tab, because the tab may be
                                                        // destroyed before it runs; `alive` is looked at
                                                        // only once the UI loop gets there.
                                                        QMetaObject::invokeMethod(
                                                            qApp,
                                                            [alive, tab, page = std::move(page)] {
                                                                if (*alive) tab->show_page(page);
                                                            },
                                                            Qt::QueuedConnection);
                                                    });
}

HistoryTab::~HistoryTab() {
    *alive_ = false;
    // Joins the reader thread while the tab's other members still exist. Pages already queued run
    // later and find the flag false. Flag and test both belong to the UI thread, so no lock is
    // needed.
    reader_.reset();
}

void HistoryTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag starts out true, so the first showing reads the history; later showings read only
    // if records finished while the tab was hidden.
    if (stale_) refresh();
}

void HistoryTab::records_finished(const std::vector<engine::SignalRecord>& records) {
    const bool any_final = std::any_of(records.begin(), records.end(),
                                       [](const engine::SignalRecord& r) { return r.final(); });
    if (!any_final) return;
    // Set for a visible tab as well: if it is hidden before the timer fires, the mark remains
    // until a refresh clears it.
    stale_ = true;
    // Hidden: read when shown. Shown: once the burst settles a little, at most every 400 ms.
    if (isVisible() && !refresh_soon_->isActive()) refresh_soon_->start(REFRESH_AFTER_RECORDS_MS);
}

// Reads widgets, so it belongs on the UI thread; the filter it returns is a plain value that can
// go to another thread.
HistoryFilter HistoryTab::filter_from_fields() const {
    HistoryFilter f;
    const int days = period_->currentData().toInt();
    // With 7 the period starts at midnight seven days ago, so it holds seven earlier days and
    // today so far. "All" leaves the start unset.
    if (days >= 0) f.from_us = local_midnight_us(days);
    f.symbol = symbol_->currentData().toString().toStdString();
    f.result = result_->currentData().toString().toStdString();
    f.ticket = search_->text().trimmed().toStdString();
    f.limit = ROW_PAGE;
    return f;
}

void HistoryTab::refresh() {
    // Cleared before the query is posted, so a record that finishes during the read marks the view
    // stale again.
    stale_ = false;
    const HistoryFilter filter = filter_from_fields();
    // Each refresh takes the next number, and show_page compares the page's number with the latest
    // one.
    const std::uint64_t serial = ++serial_;
    const std::int64_t day_start = local_midnight_us(0);
    // The query captures plain values only and touches neither the tab nor its widgets, since it
    // runs on the reader thread.
    reader_->post([filter, serial, day_start](history::HistoryReader& reader) {
        HistoryPage page;
        page.serial = serial;
        page.filter = filter;
        page.rows = reader.rows(filter);
        // Totals and latencies are taken without the page limit. With 1234 matching rows the table
        // gets 500, while the sums and the histogram cover all 1234.
        HistoryFilter whole = filter;
        whole.limit = 0;
        page.totals = reader.totals(whole);
        page.latencies_ms = reader.latencies_ms(whole);
        // The day plot follows the symbol alone; period, result and ticket search do not narrow
        // it.
        HistoryFilter today;
        today.from_us = day_start;
        today.symbol = filter.symbol;
        page.day_start_us = day_start;
        page.day_copies_us = reader.copy_times_us(today);
        page.symbols = reader.symbols();
        return page;
    });
}

void HistoryTab::show_page(const HistoryPage& page) {
    if (page.serial != serial_ && page.serial != 0) {
        // An answer to a query the fields have moved on from; the newer one follows.
        if (page.serial < serial_) return;
    }
    // Counts pages that carry an error too, but not those dropped as overtaken.
    ++pages_shown_;
    if (!page.error.empty()) {
        // Only the totals line changes on an error; the table and the plots keep the last page
        // that was read.
        totals_->setText(tr("The history cannot be read: %1").arg(qtext(page.error)));
        return;
    }
    shown_filter_ = page.filter;

    // Symbols: keep the choice, add what is new.
    const QString chosen = symbol_->currentData().toString();
    for (const std::string& s : page.symbols) {
        const QString name = qtext(s);
        // Symbols are only ever added, at the end, so the indexes of those already listed stay the
        // same.
        if (symbol_->findData(name) < 0) symbol_->addItem(name, name);
    }
    const int at = symbol_->findData(chosen);
    if (at >= 0 && at != symbol_->currentIndex()) {
        // Without the blocker, restoring the choice would look like a change by the user and start
        // another refresh.
        const QSignalBlocker block(symbol_);
        symbol_->setCurrentIndex(at);
    }

    totals_->setText(totals_text(page.totals, page.rows.size()));

    model_->set_rows(page.rows);

    histogram_->set_latencies(page.latencies_ms);
    day_->set_copies(page.day_start_us, page.day_copies_us);
}

QString HistoryTab::totals_text(const history::HistoryTotals& t, std::size_t shown) {
    const auto ms = [](const std::optional<double>& v) {
        // A missing figure is shown as a dash, so it cannot be taken for a measured zero.
        return v ? QString::number(*v, 'f', 1) : QStringLiteral("–");
    };
    QString totals = tr("Copies: %1   Failed: %2   Skipped: %3   Not copied: %4")
                         .arg(t.copied)
                         .arg(t.failed)
                         .arg(t.skipped)
                         .arg(t.not_copied);
    totals += QLatin1Char('\n') + tr("Lots: %1   Profit: %2")
                                      .arg(QString::number(t.lots, 'f', 2))
                                      .arg(QString::number(t.profit, 'f', 2));
    // Added only when the page was cut: 1234 matching rows with 500 shown reads "newest 500 of
    // 1234". It stays on the second line, so the label keeps its three lines.
    if (t.rows > shown) {
        totals += QStringLiteral("   ") + tr("(table: newest %1 of %2)").arg(shown).arg(t.rows);
    }
    totals += QLatin1Char('\n') + tr("Latency median: %1 ms   p99: %2 ms   Mean slippage: %3 pt")
                                      .arg(ms(t.median_latency_ms), ms(t.p99_latency_ms),
                                           t.mean_slippage_points
                                               ? QString::number(*t.mean_slippage_points, 'f', 2)
                                               : QStringLiteral("–"));
    return totals;
}

// Goes through the model's data(), so it returns the same text the view paints; a row or column
// out of range gives an empty string.
QString HistoryTab::cell(int row, int column) const {
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

int HistoryTab::row_count() const {
    return model_->rowCount();
}

QString HistoryTab::record_text(int row) const {
    const std::vector<HistoryRow>& rows = model_->rows();
    // An empty result means there is no such row; show_record relies on that to open no dialog.
    if (row < 0 || row >= static_cast<int>(rows.size())) return {};
    const HistoryRow& r = rows[static_cast<std::size_t>(row)];
    // Times are given in UTC here, while the table shows local time, so the two can differ by the
    // zone's offset. A step that did not happen leaves its line blank after the label.
    const auto when = [](const std::optional<std::int64_t>& us) {
        return us ? qtext(history::iso_utc(*us)) : QString();
    };
    const QString lines[] = {
        tr("Row: %1").arg(r.id),
        tr("Received (UTC): %1").arg(qtext(history::iso_utc(r.received_us))),
        tr("Hub time stamp: %1").arg(qtext(r.hub_ts)),
        tr("order_send called (UTC): %1").arg(when(r.send_us)),
        tr("Answered (UTC): %1").arg(when(r.answered_us)),
        tr("Latency (ms): %1").arg(number(r.latency_ms(), 3)),
        tr("Event: %1 (%2)").arg(qtext(r.event), qtext(r.kind)),
        tr("Master ticket: %1").arg(qtext(r.master_ticket)),
        tr("Local ticket: %1").arg(r.local_ticket ? QString::number(*r.local_ticket) : QString()),
        tr("Master symbol: %1").arg(qtext(r.master_symbol)),
        tr("Local symbol: %1").arg(qtext(r.local_symbol)),
        tr("Side: %1").arg(qtext(r.side)),
        tr("Master volume: %1").arg(number(r.master_volume)),
        tr("Local volume: %1").arg(number(r.local_volume)),
        tr("Request price: %1").arg(number(r.request_price)),
        tr("Fill price: %1").arg(number(r.fill_price)),
        tr("Slippage (points): %1").arg(number(r.slippage_points)),
        tr("Stop-loss: %1").arg(number(r.sl)),
        tr("Take-profit: %1").arg(number(r.tp)),
        tr("Result: %1").arg(qtext(r.result)),
        tr("Reason: %1").arg(qtext(r.reason)),
        tr("Profit: %1").arg(number(r.profit)),
        tr("Open row: %1").arg(r.open_id ? QString::number(*r.open_id) : QString()),
    };
    QStringList out;
    for (const QString& l : lines) out << l;
    return out.join(QLatin1Char('\n'));
}

void HistoryTab::show_record(int row) {
    const QString text = record_text(row);
    if (text.isEmpty()) return;
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(tr("Copy record"));
    // Nothing keeps a pointer to the dialog, so it deletes itself on closing; if it is still open
    // when the tab goes, the tab deletes it as its parent.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* view = new QPlainTextEdit(text, dialog);
    view->setReadOnly(true);
    view->setMinimumSize(420, 380);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    // Does not block, so several records can be open side by side. Each holds its own text, which
    // a later page does not alter.
    dialog->show();
}

// Runs on the calling thread and returns once the file is written or the attempt has failed. The
// button's handler takes its own way through export_rows, so that the window stays responsive.
bool HistoryTab::export_to(const QString& file, QString* error) {
    try {
        // Passing the name as UTF-16 lets the path keep characters outside ASCII on every
        // platform.
        export_rows(database_, filter_from_fields(), file.toStdU16String());
        return true;
    } catch (const std::exception& e) {
        if (error) *error = qtext(e.what());
        return false;
    }
}

void HistoryTab::export_clicked() {
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Export history"), QStringLiteral("history.csv"), tr("CSV files (*.csv)"));
    // An empty name means the dialog was cancelled.
    if (file.isEmpty()) return;
    // Written on a thread of its own: a long period must not stall the window.
    const HistoryFilter filter = filter_from_fields();
    // The thread is detached and may outlive the tab, so everything it needs is copied into it,
    // including a filter read from the fields beforehand. The tab's destructor does not wait for
    // it.
    std::thread([alive = alive_, tab = this, database = database_, filter,
                 path = std::filesystem::path(file.toStdU16String()), file] {
        threads::run_guarded("history-export", [&] {
            QString message;
            bool ok = true;
            try {
                const std::size_t n = export_rows(database, filter, path);
                message = HistoryTab::tr("%n row(s) written to %1", nullptr, static_cast<int>(n))
                              .arg(file);
            } catch (const std::exception& e) {
                ok = false;
                message =
                    HistoryTab::tr("The history could not be exported: %1").arg(qtext(e.what()));
            }
            // Message boxes belong to the UI thread, so the outcome is queued there. `tab` is used
            // only after the flag has been tested; if the tab has gone, the message is dropped.
            QMetaObject::invokeMethod(
                qApp,
                [alive, tab, ok, message] {
                    if (!*alive) return;
                    if (ok) {
                        QMessageBox::information(tab, HistoryTab::tr("Export history"), message);
                    } else {
                        QMessageBox::warning(tab, HistoryTab::tr("Export history"), message);
                    }
                },
                Qt::QueuedConnection);
        });
    }).detach();
}

}  // namespace copier::app
