/*
 * Turns engine records and plain event lines into rows of text for a Qt list view. Both
 * add_lines() and apply_signals() end in append(), which drops the oldest rows and adds the new
 * ones between the model's begin and end calls. signal_row_ maps a record id to a position counted
 * from the first row ever added, and rows_dropped_ turns it back into a current index. Dropping
 * rows therefore leaves the entries of the others valid.
 */
#include "app/live_list_model.h"

#include <chrono>

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>

namespace copier::app {

namespace {

QString qtext(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Uses the hub's own time text when there is one, otherwise the time of receipt in UTC to the
// whole second: 1500 ms gives 1970-01-01T00:00:01Z.
QString stamp(const engine::SignalRecord& r) {
    if (!r.hub_ts.empty()) return qtext(r.hub_ts);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(r.received.time_since_epoch())
            .count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Readable on the list's white background (contrast above 4.5:1).
QColor result_colour(engine::SignalResult result) {
    switch (result) {
        case engine::SignalResult::Failed:
        case engine::SignalResult::NotCopied:
            return QColor(0xb0, 0x00, 0x20);
        case engine::SignalResult::Skipped:
        case engine::SignalResult::Pending:
            return QColor(0x59, 0x59, 0x59);
        // Ends in the invalid colour below, for which data() returns nothing, so the view keeps
        // its default text colour.
        case engine::SignalResult::Copied:
            break;
    }
    return {};
}

}  // namespace

LiveListModel::LiveListModel(QObject* parent, int max_rows)
    : QAbstractListModel(parent), max_rows_(max_rows) {}

int LiveListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LiveListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return row.text;
    // Event lines have id 0 and a result left at Pending; without the id test they would be
    // painted grey like pending records.
    if (role == Qt::ForegroundRole && row.signal_id != 0) {
        const QColor colour = result_colour(row.result);
        if (colour.isValid()) return QBrush(colour);
    }
    return {};
}

QString LiveListModel::row_text(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return rows_[static_cast<std::size_t>(row)].text;
}

QString LiveListModel::gate_text(const std::string& code) {
    if (code == "execution_off") return QCoreApplication::translate("LiveList", "execution off");
    if (code == "auth_not_ok" || code == "hello_not_acked")
        return QCoreApplication::translate("LiveList", "not authenticated");
    if (code == "mt5_disconnected")
        return QCoreApplication::translate("LiveList", "MT5 not connected");
    // A code without a wording of its own is shown unchanged.
    return qtext(code);
}

QString LiveListModel::outcome_text(const engine::SignalRecord& r) {
    using engine::SignalResult;
    switch (r.result) {
        case SignalResult::Pending:
            return QCoreApplication::translate("LiveList", "pending");
        case SignalResult::Copied:
            if (r.local_ticket)
                return QCoreApplication::translate("LiveList", "copied → #%1")
                    .arg(QString::number(*r.local_ticket));
            return QCoreApplication::translate("LiveList", "copied");
        case SignalResult::Failed:
            return QCoreApplication::translate("LiveList", "failed: %1").arg(qtext(r.reason));
        case SignalResult::NotCopied:
            return QCoreApplication::translate("LiveList", "not copied: %1")
                .arg(gate_text(r.reason));
        case SignalResult::Skipped:
            return QCoreApplication::translate("LiveList", "skipped: %1").arg(qtext(r.reason));
    }
    return {};
}

QString LiveListModel::signal_row_text(const engine::SignalRecord& r) {
    QString text = stamp(r) + QStringLiteral(" | ") + qtext(r.event);
    if (!r.ticket_key.empty()) text += QStringLiteral(" ticket=") + qtext(r.ticket_key);
    if (!r.master_symbol.empty()) text += QLatin1Char(' ') + qtext(r.master_symbol);
    return text + QStringLiteral(" | ") + outcome_text(r);
}

void LiveListModel::add_lines(const std::vector<std::string>& lines) {
    std::vector<Row> rows;
    rows.reserve(lines.size());
    for (const std::string& line : lines) rows.push_back(Row{qtext(line), 0, {}});
    append(std::move(rows));
}

void LiveListModel::apply_signals(const std::vector<engine::SignalRecord>& records) {
    // Known ids are rewritten in place at once, new ones wait here. A record whose row has already
    // been dropped counts as new and is appended again.
    std::vector<Row> fresh;
    int first_changed = -1;
    int last_changed = -1;
    for (const engine::SignalRecord& r : records) {
        Row row{signal_row_text(r), r.id, r.result};
        if (auto at = signal_row_.find(r.id); at != signal_row_.end()) {
            // With 2 rows dropped, a record stored at position 5 is now in row 3.
            const auto index = static_cast<int>(at->second - rows_dropped_);
            rows_[static_cast<std::size_t>(index)] = std::move(row);
            first_changed = first_changed < 0 ? index : std::min(first_changed, index);
            last_changed = std::max(last_changed, index);
            continue;
        }
        // A record that comes twice in one batch cannot happen (the outbox merges by id), but
        // a record new to the list is appended with the others of its batch.
        bool merged = false;
        for (Row& waiting : fresh) {
            if (waiting.signal_id == r.id) {
                // The later copy wins but keeps the earlier one's place, so the id gets a single
                // row.
                waiting = row;
                merged = true;
                break;
            }
        }
        if (!merged) fresh.push_back(std::move(row));
    }
    // One signal covers the whole span: changes in rows 2 and 7 report 2 to 7. It goes out before
    // append(), which may drop rows from the front and shift these indexes.
    if (first_changed >= 0) Q_EMIT dataChanged(index(first_changed), index(last_changed));
    append(std::move(fresh));
}

void LiveListModel::append(std::vector<Row> rows) {
    if (rows.empty()) return;
    // A batch longer than the list keeps its newest rows only.
    if (rows.size() > static_cast<std::size_t>(max_rows_)) {
        const std::size_t skip = rows.size() - static_cast<std::size_t>(max_rows_);
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    // With a limit of 5000, 4990 rows held and 30 arriving, excess is 20 and rows 0 to 19 go.
    // After the cut above it cannot exceed the rows held, so pop_front() never meets an empty
    // list.
    const int excess = rowCount() + static_cast<int>(rows.size()) - max_rows_;
    if (excess > 0) {
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        for (int i = 0; i < excess; ++i) {
            // The entry must go with its row, or a later update of that record would compute an
            // index before the first row.
            if (rows_.front().signal_id != 0) signal_row_.erase(rows_.front().signal_id);
            rows_.pop_front();
            ++rows_dropped_;
        }
        endRemoveRows();
    }
    // Read after the removal, since the insert range must use the row numbers valid at this
    // moment.
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    for (Row& row : rows) {
        // Taken before push_back(), so rows_.size() is the index the row is about to get. With 20
        // dropped and 4980 held the position is 5000, which maps back to row 4980.
        if (row.signal_id != 0) signal_row_[row.signal_id] = rows_dropped_ + rows_.size();
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

void LiveListModel::clear() {
    beginResetModel();
    // Cleared rows count as dropped, so positions go on rising instead of starting again.
    rows_dropped_ += rows_.size();
    rows_.clear();
    signal_row_.clear();
    endResetModel();
}

}  // namespace copier::app
