#pragma once
// The trades: OPEN, CLOSE, MODIFY, BE and PARTIAL_CLOSE on the engine thread, each from its frame
// to its record; the ticket mapping with its pair book, its writer and whose pairs it holds; the
// OPENs waiting for the terminal; and the loss guard's close_all, which closes the copies.
//
// Each handler reads its frame, logs its request, submits one job to the terminal worker and,
// when the job has run, logs the outcome on the engine thread (an OPEN also stores its pair).
// Each trade event's SignalRecord follows it: finished here for a skip or a failure before the
// terminal, else in the job's completion. The flow is described in trade_events.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "engine/engine_context.h"
#include "engine/mapping_meta.h"
#include "engine/mapping_writer.h"
#include "engine/pair_book.h"
#include "engine/rules.h"
#include "engine/signal_book.h"
#include "engine/ticket_mapping.h"
#include "engine/trade_events.h"
#include "mt5/mt5_adapter.h"

namespace copier::engine {

// What an OPEN's job answers: the new ticket with the prices and volumes of its fill, or the
// skip its checks on the terminal or at the moment of sending decided (nothing was sent).
struct OpenOutcome {
    SlaveTicket ticket = 0;
    mt5::OpenFill fill;
    std::optional<OpenSkip> skip;
};

// What an exit's job answers: the ticket it took and the position it acted on; or that the
// position was gone (nothing was sent), or that the part to close was too small (skipped).
struct ExitOutcome {
    SlaveTicket ticket = 0;
    bool position_gone = false;
    std::optional<std::string> skipped;
    std::string symbol;
    std::string side;
    std::optional<double> volume;       // the position's, or the part a partial close closed
    std::optional<double> closed_part;  // PARTIAL_CLOSE: the part closed
    std::optional<double> profit;       // of the closing deal, when the terminal keeps deals
};

class Trades {
  public:
    // Loads the mapping (a damaged mapping.json is kept aside and the trader told), whose pairs
    // they are (mapping.meta.json), and the pair book; starts the mapping writer.
    Trades(EngineContext& ctx, Rules& rules);

    // Handles a trade frame that passed the gates. A handler that throws finishes the record as
    // failed (unless it had its result) and throws on ("pump_failed" in the log).
    void handle_trade(const json::Json& msg, SignalRecord record);
    // Trade frames that Stop HUB or the close dropped before they were handled: each becomes a
    // not-copied record with `reason`.
    void record_dropped_frames(std::vector<InboxItem>& frames, std::string_view reason);
    // At the close: the records still waiting for a terminal job that will never answer.
    void record_unfinished_at_close(std::string_view reason);
    // The loss guard's action: closes every position carrying the magic, one record each.
    void close_all();
    // Reset mapping: answers whether it ended a block of copying.
    bool reset_mapping();
    // Stores a pair (and its facts) and hands it to the writer.
    void store_pair(const std::string& key, SlaveTicket ticket,
                    const std::optional<PairFacts>& facts = std::nullopt);

    SignalBook& signals() { return signals_; }
    const SignalBook& signals() const { return signals_; }
    const TicketMapping& mapping() const { return mapping_; }
    const PendingOpens& pending_opens() const { return pending_opens_; }
    MappingGeneration& mapping_generation() { return *mapping_generation_; }
    const MappingGeneration& mapping_generation() const { return *mapping_generation_; }
    MappingWriter& mapping_writer() { return *mapping_writer_; }

  private:
    void handle_open(const json::Json& msg, SignalRecord& record);
    void handle_close(const json::Json& msg, SignalRecord& record);
    void handle_modify(const json::Json& msg, SignalRecord& record);
    void handle_be(const json::Json& msg, SignalRecord& record);
    void handle_partial_close(const json::Json& msg, SignalRecord& record);
    std::optional<TicketResolution> resolve_or_report(const json::Json& payload, TradeAction action,
                                                      SignalRecord& record);
    // An exit's job and its completion: copied, failed, skipped (a part too small to close) or
    // not copied (its position was gone when the job ran).
    void submit_exit_job(TradeAction action, const TicketResolution& ticket,
                         TerminalJob<ExitOutcome> job, SignalRecord& record);
    void skip_open(SignalRecord& record, const std::string& key, const OpenSkip& skip);
    // The OPEN's traded volume into its record, and why it differs from `scaled` (the log line
    // open_volume_changed and the record's reason).
    void note_open_volume(SignalRecord& record, const mt5::OpenFill& fill, double scaled,
                          bool capped);
    // An OPEN that did not become a copy: its master ticket's exits must act on nothing.
    void remember_not_copied(const SignalRecord& open);
    double calc_volume(double volume) const;

    EngineContext& ctx_;
    Rules& rules_;
    SignalBook signals_;
    TicketMapping mapping_;
    // The master's volumes and the copy's symbol and side of each pair, and the master tickets
    // not copied (mapping.pairs.json).
    PairBook pair_book_;
    // Whose pairs the mapping holds (mapping.meta.json), and since when.
    std::unique_ptr<MappingGeneration> mapping_generation_;
    std::unique_ptr<MappingWriter> mapping_writer_;
    PendingOpens pending_opens_;
};

}  // namespace copier::engine
