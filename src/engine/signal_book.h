#pragma once
// The trade events' records on the engine thread: their ids, the records handed to a terminal
// job and not finished yet, and the counters of final results. Each record reaches the front
// when it changes and, once final, the history (EngineOptions::on_signal_done).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/logger.h"
#include "engine/engine_view.h"
#include "engine/signal_record.h"

namespace copier::engine {

class SignalBook {
  public:
    // `on_open_final` runs first with each final OPEN record (Trades remembers those not
    // copied);
    // `on_signal_done` then gets it (the history store).
    SignalBook(ViewOutbox& view, logging::LoggerPtr log,
               std::function<void(const SignalRecord&)> on_signal_done,
               std::function<void(const SignalRecord&)> on_open_final);

    std::uint64_t next_id() { return ++next_id_; }
    // The record goes to the front as it stands (pending).
    void show(const SignalRecord& record);
    // The record has its result: counted, shown and handed to on_signal_done.
    void finish(SignalRecord record);
    // The records still waiting for a terminal job, taken out (oldest first).
    std::vector<SignalRecord> take_unfinished();

    std::size_t copied() const { return copied_; }
    std::size_t failed() const { return failed_; }
    std::size_t skipped() const { return skipped_; }
    std::size_t not_copied() const { return not_copied_; }

  private:
    ViewOutbox& view_;
    const logging::LoggerPtr log_;
    const std::function<void(const SignalRecord&)> on_signal_done_;
    const std::function<void(const SignalRecord&)> on_open_final_;
    std::uint64_t next_id_ = 0;
    // Records handed to a terminal job and not finished yet, by id.
    std::map<std::uint64_t, SignalRecord> unfinished_;
    // Final results since start, for the state's counters.
    std::size_t copied_ = 0;
    std::size_t failed_ = 0;
    std::size_t skipped_ = 0;
    std::size_t not_copied_ = 0;
};

}  // namespace copier::engine
