/*
 * Follows trade events from the JSON frame to the call on the terminal and back to the log line.
 * The first tests take the steps one at a time: reading frames, computing the volume, building log
 * lines, and running jobs against fake terminal functions. The CopyFlow fixture then joins them
 * with a real TerminalWorker: handlers read frames and queue jobs, a pending slot carries the new
 * ticket from an OPEN's job to the CLOSE queued behind it, and completions write the results to
 * the mapping and the log.
 */
#include "engine/trade_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "engine/terminal_worker.h"
#include "core/errors.h"

namespace copier::engine {
namespace {

TEST(ReadOpen, FieldsWithTheirFallbacks) {
    // An empty or zero field counts as absent and the next name is tried: symbol "" gives way to
    // sym, volume 0 to lot, ticket 0 to id. Long and short become BUY and SELL, while another side
    // is merely upper-cased. The stop level stays as it arrived, so it is compared by its text
    // form.
    struct Case {
        const char* frame;
        const char* symbol;
        const char* side;
        double volume;
        const char* sl;
        const char* ticket_key;
    } cases[] = {
        {R"({"payload":{"symbol":"EURUSD","side":"buy","volume":0.1,"sl":1.05,"ticket":512}})",
         "EURUSD", "BUY", 0.1, "1.05", "512"},
        {R"({"payload":{"sym":"GBPUSD","type":"long","lot":"0.5","master_ticket":"m-1"}})",
         "GBPUSD", "BUY", 0.5, "0.0", "m-1"},
        {R"({"payload":{"symbol":"","sym":"X","side":"Short","volume":0,"lot":2,"id":7.0}})", "X",
         "SELL", 2.0, "0.0", "7.0"},
        // Empty payload: the frame's own fields.
        {R"({"payload":{},"symbol":"XAUUSD","side":"HOLD","sl":"1.5","ticket":0,"id":9})", "XAUUSD",
         "HOLD", 0.0, "1.5", "9"},
        // OPEN never reads position_ticket.
        {R"({"payload":{"symbol":123,"position_ticket":512}})", "123", "", 0.0, "0.0", ""},
        {R"({"payload":{"volume":" 1e-1 "}})", "", "", 0.1, "0.0", ""},
    };
    for (const auto& c : cases) {
        const OpenEvent ev = read_open(json::parse(c.frame));
        EXPECT_EQ(ev.symbol, c.symbol) << c.frame;
        EXPECT_EQ(ev.side, c.side) << c.frame;
        EXPECT_DOUBLE_EQ(ev.volume, c.volume) << c.frame;
        EXPECT_EQ(json::text_form(ev.sl), c.sl) << c.frame;
        EXPECT_EQ(ev.ticket_key, c.ticket_key) << c.frame;
    }
}

TEST(ReadOpen, ValuesThatDoNotFitFailOnTheUiThread) {
    // These must fail while the frame is being read, before a job exists. NaN and "inf" are in the
    // list because they can be read as numbers and still have to be refused as a volume.
    for (const char* frame : {
             R"({"payload":[1]})",
             R"({"payload":"EURUSD"})",
             R"({"payload":{"side":5}})",
             R"({"payload":{"side":["BUY"]}})",
             R"({"payload":{"volume":"abc"}})",
             R"({"payload":{"volume":[0.1]}})",
             R"({"payload":{"volume":true}})",
             R"({"payload":{"volume":"0.1x"}})",
             R"({"payload":{"volume":NaN}})",
             R"({"payload":{"volume":"inf"}})",
         }) {
        EXPECT_THROW(read_open(json::parse(frame)), ValueError) << frame;
    }
}

TEST(TradeValues, PartialCloseVolumeAndLevels) {
    EXPECT_DOUBLE_EQ(read_partial_close_volume(json::parse(R"({"vol":0.3,"lots":0.9})")), 0.3);
    // The zero volume is passed over and the text "0.9" is used. With no usable field the result
    // is 0.0 and not an error, but text that is no number throws.
    EXPECT_DOUBLE_EQ(read_partial_close_volume(json::parse(R"({"volume":0,"lots":"0.9"})")), 0.9);
    EXPECT_DOUBLE_EQ(read_partial_close_volume(json::parse(R"({})")), 0.0);
    EXPECT_THROW(read_partial_close_volume(json::parse(R"({"vol":"half"})")), ValueError);

    // Levels stay as JSON values and are converted when the job runs; a level left out becomes
    // 0.0.
    const Levels only_sl = read_levels(json::parse(R"({"sl":1.2345})"));
    EXPECT_EQ(json::text_form(only_sl.sl), "1.2345");
    EXPECT_EQ(json::text_form(only_sl.tp), "0.0");
}

TEST(CalcVolume, MultiplierOrFixedLot) {
    // With a fixed lot, the source volume and the multiplier play no part, and the lot is passed
    // on as set, even -0.5. Otherwise the product is held at zero or above: 0.1 times -1.0 gives
    // 0.0.
    struct Case {
        double volume;
        bool fixed;
        double fixed_lot;
        double multiplier;
        double expected;
    } cases[] = {
        {0.1, false, 0.5, 2.0, 0.2},  {0.1, false, 0.5, -1.0, 0.0}, {0.0, false, 0.5, -1.0, 0.0},
        {0.3, true, 0.05, 2.0, 0.05}, {0.3, true, -0.5, 2.0, -0.5}, {0.0, true, 0.0, 2.0, 0.0},
        {-0.2, false, 0.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        const double v = calc_volume(c.volume, c.fixed, c.fixed_lot, c.multiplier);
        EXPECT_DOUBLE_EQ(v, c.expected);
        // -0.0 equals 0.0 in a comparison, so only the sign bit can show the difference. The row
        // 0.0 times -1.0 is the one that would produce it.
        EXPECT_FALSE(std::signbit(v) && v == 0.0);  // never logged as -0.0
    }
    // Only the field that applies is read.
    auto bad = []() -> double { throw ValueError("not a number"); };
    EXPECT_DOUBLE_EQ(calc_volume(
                         1.0, true, [] { return 0.3; }, bad),
                     0.3);
    EXPECT_DOUBLE_EQ(calc_volume(1.0, false, bad, [] { return 2.0; }), 2.0);
    EXPECT_THROW(calc_volume(
                     1.0, false, [] { return 0.3; }, bad),
                 ValueError);
}

TEST(TradeLines, RequestLinesUseTextForms) {
    const OpenEvent ev =
        read_open(json::parse(R"({"payload":{"symbol":"EURUSD","side":"hold","sl":"1.1"}})"));
    EXPECT_EQ(open_request_line(ev, 0.0), "open req symbol=EURUSD side=HOLD vol=0.0 sl=1.1 tp=0.0");
    // The request line shows the symbol and side from the frame, while the job gets the symbol to
    // trade and a side of BUY or SELL; HOLD becomes BUY here.
    const OpenJob job = make_open_job(ev, "m.EURUSD.x", 0.0, 777001);
    EXPECT_EQ(job.side, "BUY");
    EXPECT_EQ(job.symbol, "m.EURUSD.x");
    EXPECT_EQ(make_open_job(read_open(json::parse(R"({"side":"short"})")), "", 1, 1).side, "SELL");

    TicketResolution t;
    t.kind = TicketResolution::Kind::Ticket;
    t.ticket = 907;
    EXPECT_EQ(close_request_line(t), "close req ticket=907");
    EXPECT_EQ(be_request_line(t), "be req ticket=907");
    // Levels are logged as they were received, so the integer 1 stays "1" and does not become
    // "1.0". Volumes are doubles and always show a decimal point, as in vol=1.0 below.
    EXPECT_EQ(modify_request_line(t, read_levels(json::parse(R"({"sl":1,"tp":2.5})"))),
              "modify req ticket=907 sl=1 tp=2.5");
    EXPECT_EQ(partial_close_request_line(t, 1.0), "partial_close req ticket=907 vol=1.0");

    EXPECT_EQ(ok_line(TradeAction::Open, 907), "open ok: {'ticket': 907}");
    EXPECT_EQ(ok_line(TradeAction::PartialClose, 907, 0.5),
              "partial_close ok: {'ticket': 907, 'volume': 0.5}");
    EXPECT_EQ(failed_line(TradeAction::BreakEven, "boom"), "be failed: boom");
    EXPECT_EQ(missing_ticket_line(TradeAction::Modify), "modify failed: missing ticket");
}

TEST(OpenPairToStore, OnlyWithKeyAndNonZeroTicket) {
    // Both halves are needed: a pair without a key could not be looked up, and ticket 0 names no
    // position. std::nullopt tells the completion to leave the mapping alone.
    EXPECT_EQ(open_pair_to_store("512", 907), std::make_pair(std::string("512"), SlaveTicket{907}));
    EXPECT_EQ(open_pair_to_store("", 907), std::nullopt);
    EXPECT_EQ(open_pair_to_store("512", 0), std::nullopt);
}

TEST(OpenJob, LevelsAreConvertedInsideTheJobAndFailureMarksTheSlot) {
    OpenJob job;
    job.symbol = "pEURUSDs";  // as the copy rules made it
    job.side = "SELL";
    job.volume = 0.2;
    // Deliberately text: the job has to turn it into the number 1.5 before it calls the terminal.
    job.sl = "1.5";
    job.tp = 0.0;
    job.magic = 777001;
    job.comment = "MT5_COPIER_SLAVE #512";

    std::vector<std::string> calls;
    // Joins all the arguments into one string, so a single comparison checks their values and
    // their order.
    const OpenMarketFn open_market = [&](const std::string& symbol, const std::string& side,
                                         double volume, double sl, double tp, std::int64_t magic,
                                         const std::string& comment) {
        calls.push_back(symbol + " " + side + " " + json::format_double(volume) + " " +
                        json::format_double(sl) + " " + json::format_double(tp) + " " +
                        std::to_string(magic) + " " + comment);
        return SlaveTicket{907};
    };
    auto slot = std::make_shared<PendingOpenSlot>();
    EXPECT_EQ(run_open_job(job, slot, open_market), 907u);
    EXPECT_EQ(calls,
              std::vector<std::string>{"pEURUSDs SELL 0.2 1.5 0.0 777001 MT5_COPIER_SLAVE #512"});
    // The ticket goes out two ways: as the return value for the completion, and through the slot
    // for jobs already waiting on this OPEN.
    EXPECT_EQ(slot->ticket(), 907u);

    job.sl = "abc";
    auto failed = std::make_shared<PendingOpenSlot>();
    failed->fulfil(1);  // whatever was there, a failed OPEN leaves no ticket
    EXPECT_THROW(run_open_job(job, failed, open_market), ValueError);
    EXPECT_EQ(failed->ticket(), std::nullopt);
    EXPECT_EQ(calls.size(), 1u);  // the terminal was not asked

    job.sl = 0.0;
    // Here the levels convert and the terminal itself refuses. The error must still reach the
    // caller, and the slot must be left without a ticket.
    const OpenMarketFn refusing = [](auto&&...) -> SlaveTicket {
        throw RuntimeError("symbol not found: pXs");
    };
    auto refused = std::make_shared<PendingOpenSlot>();
    EXPECT_THROW(run_open_job(job, refused, refusing), RuntimeError);
    EXPECT_EQ(refused->ticket(), std::nullopt);
    // An OPEN without a ticket key has no slot, so the job has to run with a null one.
    EXPECT_NO_THROW(run_open_job(job, nullptr, open_market));
}

TEST(TicketJobs, RecordsAndConversions) {
    TicketResolution t;
    t.kind = TicketResolution::Kind::Ticket;
    t.ticket = 907;
    std::vector<std::string> calls;
    // Each of these jobs returns the local ticket it acted on. The ticket may become known only
    // inside the job, so the completion takes it from the result for its log line.
    EXPECT_EQ(
        run_close_job(t, [&](SlaveTicket n) { calls.push_back("close " + std::to_string(n)); }),
        907u);
    EXPECT_EQ(run_be_job(t, [&](SlaveTicket n) { calls.push_back("be " + std::to_string(n)); }),
              907u);
    const ModifyFn modify = [&](SlaveTicket n, double sl, double tp) {
        calls.push_back("modify " + std::to_string(n) + " " + json::format_double(sl) + " " +
                        json::format_double(tp));
    };
    EXPECT_EQ(run_modify_job(t, read_levels(json::parse(R"({"sl":"1.25"})")), modify), 907u);
    // The conversion fails before the terminal function is called, so the list at the end holds a
    // single modify entry.
    EXPECT_THROW(run_modify_job(t, read_levels(json::parse(R"({"tp":"high"})")), modify),
                 ValueError);
    // A volume of 0.0 is handed on unchanged; the job does not judge it.
    EXPECT_EQ(run_partial_close_job(t, 0.0,
                                    [&](SlaveTicket n, double v) {
                                        calls.push_back("partial " + std::to_string(n) + " " +
                                                        json::format_double(v));
                                    }),
              907u);
    EXPECT_EQ(calls, (std::vector<std::string>{"close 907", "be 907", "modify 907 1.25 0.0",
                                               "partial 907 0.0"}));
}

// The controller's glue in miniature: frames handled on this thread (the UI thread), jobs run
// by the terminal worker in submission order, completions back on this thread once every job is
// done, as when an OPEN and its CLOSE arrive in one hub pump tick.
class CopyFlow : public ::testing::Test {
  protected:
    using Completion = std::function<void(const JobResult<SlaveTicket>&)>;

    // The mapping, the pending OPENs and the lines are touched only by handlers and completions on
    // the test's thread. Jobs reach shared state through the slot they captured, so none of these
    // members needs a lock.
    TicketMapping mapping;
    PendingOpens pending;
    std::vector<std::string> lines;
    std::vector<std::string> terminal;  // what the terminal was asked, in order (worker thread)
    // The worker reads this and open_fails inside a job, so a test sets them before it handles its
    // first frame.
    SlaveTicket next_ticket = 907;
    bool open_fails = false;
    TerminalWorker worker{"mt5-test"};
    // Keeps each future with its completion in submission order, which is the order the log lines
    // depend on.
    std::vector<std::pair<JobFuture<SlaveTicket>, Completion>> submitted;

    void submit(TerminalJob<SlaveTicket> body, Completion completion) {
        submitted.emplace_back(worker.submit(std::move(body)), std::move(completion));
    }

    SlaveTicket open_market(const std::string& symbol, const std::string& side) {
        // Throws before anything is recorded, so a failed OPEN leaves no entry in terminal.
        if (open_fails) throw RuntimeError("order_send retcode=10019 comment=No money");
        terminal.push_back("open " + side + " " + symbol);
        return next_ticket;
    }

    void handle_open(const Json& msg) {
        const OpenEvent ev = read_open(msg);
        // Must come before pending.begin(), which would replace the slot of an OPEN still under
        // way and cut it off from the CLOSE frames that follow.
        if (auto duplicate = open_duplicate_line(ev.ticket_key, mapping, pending)) {
            lines.push_back(*duplicate);
            return;
        }
        const double vol = calc_volume(ev.volume, false, 0.0, 1.0);
        const OpenJob job = make_open_job(ev, ev.symbol, vol, 777001);
        lines.push_back(open_request_line(ev, vol));
        // The slot is registered while the frame is handled, not when the job runs, so a CLOSE in
        // the same tick already finds it.
        auto slot = pending.begin(ev.ticket_key);
        // The job and the slot are captured by value. The shared pointer keeps the slot alive
        // until the job and the completion are both done with it.
        submit(
            [this, job, slot] {
                return run_open_job(
                    job, slot, [this](const std::string& s, const std::string& side, auto&&...) {
                        return open_market(s, side);
                    });
            },
            [this, key = ev.ticket_key, slot](const JobResult<SlaveTicket>& r) {
                if (r.ok()) {
                    lines.push_back(ok_line(TradeAction::Open, *r.value));
                    // A ticket of 0 is still logged as ok but yields no pair, so the mapping keeps
                    // no entry that leads nowhere.
                    if (auto pair = open_pair_to_store(key, *r.value)) {
                        mapping.store(pair->first, pair->second);
                    }
                } else {
                    lines.push_back(failed_line(TradeAction::Open, r.error));
                }
                // Runs after success and failure alike. If a failed OPEN stayed pending, every
                // repeat of its ticket would be skipped as a duplicate.
                pending.finish(key, slot);
            });
    }

    void handle_close(const Json& msg) {
        // No reasons for uncopied tickets are supplied, and the search finds nothing, so a CLOSE
        // in these tests can succeed only through a pending slot or the mapping.
        const TicketResolution res =
            resolve_trade_ticket(trade_payload(msg), mapping, pending, {},
                                 {[] { return std::int64_t{777001}; },
                                  [](const std::vector<std::string>&, std::int64_t) {
                                      return std::optional<SlaveTicket>();
                                  }});
        // A ticket known to be missing at this point ends here, with a failure line and no request
        // line or job. One that turns out missing inside the job is reported by the completion
        // below.
        if (res.missing()) {
            lines.push_back(missing_ticket_line(TradeAction::Close));
            return;
        }
        lines.push_back(close_request_line(res));
        // The resolution is captured by value and gives up its ticket on the worker, behind the
        // OPEN queued earlier. Reading it here would find the slot still empty.
        submit(
            [this, res] {
                return run_close_job(res, [this](SlaveTicket n) {
                    terminal.push_back("close " + std::to_string(n));
                });
            },
            [this](const JobResult<SlaveTicket>& r) {
                lines.push_back(r.ok() ? ok_line(TradeAction::Close, *r.value)
                                       : failed_line(TradeAction::Close, r.error));
            });
    }

    void run_jobs_and_complete() {
        for (auto& [future, completion] : submitted) {
            // The time limit turns a stuck worker into a failed test instead of an endless wait.
            // Results are taken in submission order, so an OPEN's completion runs before that of
            // its CLOSE.
            ASSERT_TRUE(future.wait_for(std::chrono::seconds(10)));
            completion(future.poll().value());
        }
        // Without this, the next call would run the same completions a second time.
        submitted.clear();
    }
};

TEST_F(CopyFlow, OpenAndItsCloseInOneTickCloseTheCopiedPosition) {
    // Neither job has been completed when the CLOSE is handled, so its request line says pending.
    // The OPEN's job then puts 907 in the slot, the CLOSE's job takes it from there, and the
    // completion stores the pair 512 to 907.
    handle_open(
        json::parse(R"({"event":"OPEN","payload":{"ticket":512,"symbol":"EURUSD","side":"BUY"}})"));
    handle_close(json::parse(R"({"event":"CLOSE","payload":{"ticket":512}})"));
    run_jobs_and_complete();

    EXPECT_EQ(terminal, (std::vector<std::string>{"open BUY EURUSD", "close 907"}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "open req symbol=EURUSD side=BUY vol=0.0 sl=0.0 tp=0.0",
                         "close req ticket=pending master_ticket=512",
                         "open ok: {'ticket': 907}",
                         "close ok: {'ticket': 907}",
                     }));
    EXPECT_EQ(mapping.find("512"), 907u);
    EXPECT_EQ(pending.size(), 0u);

    // Later events go through the mapping as before.
    handle_close(json::parse(R"({"event":"CLOSE","payload":{"position_ticket":"512"}})"));
    EXPECT_EQ(lines.back(), "close req ticket=907");
}

TEST_F(CopyFlow, CloseBehindAFailedOpenIsAMissingTicket) {
    open_fails = true;
    handle_open(json::parse(R"({"payload":{"ticket":512,"symbol":"EURUSD"}})"));
    // 512.0 finds the slot begun under "512" by its whole number, so the CLOSE is queued. The OPEN
    // throws and leaves the slot empty, and the CLOSE fails without asking the terminal.
    handle_close(json::parse(R"({"payload":{"ticket":512.0}})"));
    run_jobs_and_complete();
    EXPECT_TRUE(terminal.empty());
    EXPECT_EQ(lines.back(), "close failed: missing ticket");
    // The two request lines come first, so the OPEN's failure stands at index 2 with the CLOSE's
    // failure after it.
    EXPECT_EQ(lines[2], "open failed: order_send retcode=10019 comment=No money");
    EXPECT_TRUE(mapping.empty());
    EXPECT_EQ(pending.size(), 0u);
}

TEST_F(CopyFlow, CloseBehindAnOpenThatGaveTicketZeroIsAMissingTicket) {
    next_ticket = 0;
    // The OPEN names its ticket as master_ticket and the CLOSE as id; both give the key A-1 and so
    // meet at the same slot.
    handle_open(json::parse(R"({"payload":{"master_ticket":"A-1","symbol":"EURUSD"}})"));
    handle_close(json::parse(R"({"payload":{"id":"A-1"}})"));
    run_jobs_and_complete();
    EXPECT_EQ(terminal, std::vector<std::string>{"open BUY EURUSD"});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "open req symbol=EURUSD side= vol=0.0 sl=0.0 tp=0.0",
                         "close req ticket=pending master_ticket=A-1",
                         "open ok: {'ticket': 0}",
                         "close failed: missing ticket",
                     }));
    EXPECT_TRUE(mapping.empty());
}

// A master ticket that the hub delivers again, while its OPEN is pending and after it was
// copied, opens nothing more; the close follows the one copy.
TEST_F(CopyFlow, RepeatedOpenOfAMasterTicketIsSkippedWhilePendingAndOnceCopied) {
    const Json open = json::parse(R"({"payload":{"ticket":512,"symbol":"EURUSD"}})");
    handle_open(open);
    // The second frame finds the key pending and is logged with slave=pending. The third, handled
    // after the completion, finds it in the mapping and is logged with slave=907.
    handle_open(open);
    run_jobs_and_complete();
    handle_open(open);
    handle_close(json::parse(R"({"payload":{"ticket":512}})"));
    run_jobs_and_complete();
    EXPECT_EQ(terminal, (std::vector<std::string>{"open BUY EURUSD", "close 907"}));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "open req symbol=EURUSD side= vol=0.0 sl=0.0 tp=0.0",
                         "open_duplicate_skipped ticket=512 slave=pending",
                         "open ok: {'ticket': 907}",
                         "open_duplicate_skipped ticket=512 slave=907",
                         "close req ticket=907",
                         "close ok: {'ticket': 907}",
                     }));
    // An OPEN without a ticket key cannot be matched: each one is copied.
    lines.clear();
    handle_open(json::parse(R"({"payload":{"symbol":"EURUSD"}})"));
    handle_open(json::parse(R"({"payload":{"symbol":"EURUSD"}})"));
    run_jobs_and_complete();
    // One OPEN and one CLOSE from before, plus the two OPENs without a key, make four calls to the
    // terminal.
    EXPECT_EQ(terminal.size(), 4u);
}

}  // namespace
}  // namespace copier::engine
