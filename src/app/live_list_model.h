#pragma once
// The live list's rows: the hub's event lines (HELLO_ACK, ERROR, ...) and one row per trade
// event, which carries the event's outcome and is updated in place when its result comes
// ("pending" first, then "copied → #ticket", "failed: reason", "not copied: execution off", ...).
// Oldest first; past `max_rows` the oldest rows go.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "engine/signal_record.h"

namespace copier::app {

// How many rows the list keeps: a burst of a few thousand trade events is shown whole.
inline constexpr int LIVE_LIST_MAX_ROWS = 5000;

class LiveListModel final : public QAbstractListModel {
  public:
    explicit LiveListModel(QObject* parent = nullptr, int max_rows = LIVE_LIST_MAX_ROWS);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // New event lines, oldest first.
    void add_lines(const std::vector<std::string>& lines);
    // New or changed records: a known id is updated where it is, a new one is appended.
    void apply_signals(const std::vector<engine::SignalRecord>& records);
    void clear();

    QString row_text(int row) const;
    int max_rows() const { return max_rows_; }

    // The outcome part of a record's row: "pending", "copied → #5001", "failed: no money",
    // "not copied: MT5 not connected", "skipped: duplicate".
    static QString outcome_text(const engine::SignalRecord& record);
    // The whole row: "{ts} | {EVENT} ticket={key} {symbol} | {outcome}".
    static QString signal_row_text(const engine::SignalRecord& record);
    // The gate codes as the trader reads them.
    static QString gate_text(const std::string& code);

  private:
    struct Row {
        QString text;
        std::uint64_t signal_id = 0;  // 0: an event line
        engine::SignalResult result = engine::SignalResult::Pending;
    };
    void append(std::vector<Row> rows);

    const int max_rows_;
    std::deque<Row> rows_;
    // Where each record's row is: the value less rows_dropped_.
    std::unordered_map<std::uint64_t, std::uint64_t> signal_row_;
    std::uint64_t rows_dropped_ = 0;
};

}  // namespace copier::app
