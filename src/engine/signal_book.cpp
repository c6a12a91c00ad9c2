/*
 * Follows trade records from pending to their result. show keeps a copy by id and passes the
 * record to the view; finish drops that copy, counts the result, runs the hooks and then updates
 * the view. Nothing here locks, so the calls belong on one thread.
 */
#include "engine/signal_book.h"

#include <utility>

#include "core/errors.h"

namespace copier::engine {

SignalBook::SignalBook(ViewOutbox& view, logging::LoggerPtr log,
                       std::function<void(const SignalRecord&)> on_signal_done,
                       std::function<void(const SignalRecord&)> on_open_final)
    : view_(view),
      log_(std::move(log)),
      on_signal_done_(std::move(on_signal_done)),
      on_open_final_(std::move(on_open_final)) {}

void SignalBook::show(const SignalRecord& record) {
    if (!record.final()) unfinished_.insert_or_assign(record.id, record);
    view_.add_signal(record);
}

std::vector<SignalRecord> SignalBook::take_unfinished() {
    std::map<std::uint64_t, SignalRecord> unfinished;
    // The swap empties the member first; the map's order then gives ascending ids.
    unfinished.swap(unfinished_);
    std::vector<SignalRecord> records;
    records.reserve(unfinished.size());
    for (auto& [id, record] : unfinished) records.push_back(std::move(record));
    return records;
}

void SignalBook::finish(SignalRecord record) {
    unfinished_.erase(record.id);
    switch (record.result) {
        case SignalResult::Copied:
            ++copied_;
            break;
        case SignalResult::Failed:
            ++failed_;
            break;
        case SignalResult::Skipped:
            ++skipped_;
            break;
        case SignalResult::NotCopied:
            ++not_copied_;
            break;
        case SignalResult::Pending:
            break;
    }
    if (record.route == Route::Open && on_open_final_) on_open_final_(record);
    if (on_signal_done_) {
        // An exception from this hook is logged and goes no further, so the view still gets the
        // final record below. The record is moved only there, because both hooks read it.
        try {
            on_signal_done_(record);
        } catch (...) {
            log_->error("signal_record_failed: " + failure_message(std::current_exception()));
        }
    }
    view_.add_signal(std::move(record));
}

}  // namespace copier::engine
