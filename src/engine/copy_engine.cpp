#include "engine/copy_engine.h"

#include <algorithm>
#include <future>
#include <utility>

#include "core/appdata.h"
#include "core/errors.h"
#include "core/secret_store.h"
#include "core/thread_guard.h"
#include "core/utils.h"
#include "mt5/mt5_adapter.h"
#include "transport/client_tcp.h"

namespace copier::engine {

using json::Json;

CopyEngine::CopyEngine(EngineOptions options) : options_(std::move(options)) {
    // A settings or mapping file deleted since the program started is created again.
    appdata::ensure_settings_files();
    log_ = logging::setup_logger(
        "slave_safe", options_.log_queue, options_.paths.log_path.string(), {},
        options_.log_to_stdout ? logging::StreamOutlet::StdOut : logging::StreamOutlet::StdErr);
    mt5::set_backend_logger(log_);
    key_store_ =
        std::make_unique<secret_store::SecretStore>(secret_store::account_key_path(), log_);
    session_id_ = utils::uuid4();
    worker_ = std::make_unique<TerminalWorker>("mt5");

    // Throws for a HUB_PORT that is not a whole number: start-up ends there, said in the log
    // file too (the front shows it, but a service's standard error may go nowhere).
    try {
        settings_ = settings_from_environment(options_.env);
    } catch (...) {
        log_->error("startup_failed: " + failure_message(std::current_exception()));
        throw;
    }
    // A damaged mapping.json is kept aside and the trader told; mapping.meta.json says whose
    // pairs these are.
    MappingLoad loaded = load_mapping(options_.paths.mapping_path, log_);
    mapping_ = std::move(loaded.mapping);
    if (loaded.damaged) {
        const UserNotice damaged = damaged_mapping_notice(*loaded.damaged);
        notice(Notice::Kind::Warning, damaged.title, damaged.text);
    }
    mapping_generation_ =
        std::make_unique<MappingGeneration>(mapping_meta_path(options_.paths.mapping_path), log_);
    pair_book_ = load_pair_book(pair_book_path(options_.paths.mapping_path), log_);
    mapping_writer_ = std::make_unique<MappingWriter>(options_.paths.mapping_path, mapping_, log_,
                                                      nullptr, pair_book_);
    load_settings_file(settings_, options_.paths.settings_path, key_store_.get(), *log_,
                       options_.env);
    values_ = SettingValues::read(settings_);
    load_rules_at_start();
}

CopyEngine::~CopyEngine() {
    try {
        close();
    } catch (...) {
    }
}

void CopyEngine::start() {
    if (started_.exchange(true)) return;
    publish_state();
    thread_ = std::thread([this] { threads::run_guarded("engine", [this] { run_loop(); }); });
    // The version tells which build runs, after an update above all.
    log_->info("startup_ok version=" + std::string(APP_VERSION));
}

// ---------------------------------------------------------------------------------------------
// The loop

void CopyEngine::run_loop() {
    while (!stop_loop_.load()) {
        const auto now = std::chrono::steady_clock::now();
        auto until = now + std::chrono::seconds(1);
        if (connected_mt5_ && !refresh_in_flight_ && next_refresh_ < until) until = next_refresh_;
        if (terminal_retry_ && !connected_mt5_ && !connect_in_flight_ && next_terminal_try_ < until)
            until = next_terminal_try_;
        until = rules_wake_by(until);
        // A full queue of OPENs at the terminal holds the hub's frames back (TCP then holds
        // the hub); results and presses still come through.
        const std::size_t waiting = worker_->queued_opens();
        const std::size_t room =
            waiting >= options_.max_queued_opens ? 0 : options_.max_queued_opens - waiting;
        std::vector<InboxItem> run =
            room == 0 ? inbox_->take_held_run(until)
                      : inbox_->take_run(until, HUB_PUMP_MAX_STATUSES,
                                         static_cast<int>(std::min<std::size_t>(
                                             room, static_cast<std::size_t>(HUB_PUMP_MAX_FRAMES))));
        run_ = &run;
        for (run_at_ = 0; run_at_ < run.size(); ++run_at_) {
            InboxItem& item = run[run_at_];
            if (stop_loop_.load() && item.kind != InboxItem::Kind::Completion) {
                // Taken just before the close: dropped like the rest.
                if (item.kind == InboxItem::Kind::Frame)
                    dropped_at_close_.push_back(std::move(item));
                continue;
            }
            handle_item(item);
        }
        run_ = nullptr;
        try {
            refresh_terminal_if_due();
            retry_terminal_if_due();
            rules_tick();
            publish_state();
        } catch (...) {
            log_->error("engine_state_failed: " + failure_message(std::current_exception()));
        }
    }
}

void CopyEngine::handle_item(InboxItem& item) {
    // One item's failure is that item's: the run goes on.
    try {
        switch (item.kind) {
            case InboxItem::Kind::Frame:
                handle_hub_frame(item.connection, item.frame, item.received);
                break;
            case InboxItem::Kind::Status:
                handle_hub_status(item.connection, item.status);
                break;
            case InboxItem::Kind::Command:
            case InboxItem::Kind::Completion:
                item.action();
                break;
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            if (item.kind == InboxItem::Kind::Frame || item.kind == InboxItem::Kind::Status) {
                // What a hostile frame costs is one line.
                log_->error("pump_failed: " + failure_message(failure));
            } else {
                log_->exception("ui_action_failed", failure);
                notice(Notice::Kind::Error, "Error", failure_dialog_text(failure));
            }
        } catch (...) {
        }
    }
}

std::size_t CopyEngine::drop_from_run(std::uint64_t connection, std::vector<InboxItem>* dropped) {
    if (run_ == nullptr || connection == 0) return 0;
    // Only what follows the item being handled; the vector keeps that item where it is.
    const auto rest = run_->begin() + static_cast<std::ptrdiff_t>(run_at_ + 1);
    const auto gone = std::stable_partition(rest, run_->end(), [&](const InboxItem& i) {
        return !((i.kind == InboxItem::Kind::Frame || i.kind == InboxItem::Kind::Status) &&
                 i.connection == connection);
    });
    const auto frames = std::count_if(
        gone, run_->end(), [](const InboxItem& i) { return i.kind == InboxItem::Kind::Frame; });
    if (dropped) {
        for (auto it = gone; it != run_->end(); ++it) {
            if (it->kind == InboxItem::Kind::Frame) dropped->push_back(std::move(*it));
        }
    }
    run_->erase(gone, run_->end());
    return static_cast<std::size_t>(frames);
}

void CopyEngine::post_command(std::function<void()> action) {
    inbox_->put_command(std::move(action));
}

void CopyEngine::notice(Notice::Kind kind, std::string title, std::string text) {
    Notice n;
    n.kind = kind;
    n.title = std::move(title);
    n.text = std::move(text);
    view_.add_notice(std::move(n));
}

void CopyEngine::notice(Notice::Kind kind, std::string title, const UserText& text) {
    Notice n;
    n.kind = kind;
    n.title = std::move(title);
    n.text = text.text();
    n.source = text.source;
    n.args = text.args;
    view_.add_notice(std::move(n));
}

void CopyEngine::publish_state() {
    EngineState state;
    state.connected_mt5 = connected_mt5_;
    state.hub_connected = flags_.hub_connected;
    state.execution_enabled = settings_.execution_enabled;
    state.autotrading = autotrading_status_;
    state.mapping_size = mapping_.size();
    state.queued_jobs = worker_->queued();
    state.queued_frames = inbox_->frames();
    state.signals_copied = signals_copied_;
    state.signals_failed = signals_failed_;
    state.signals_skipped = signals_skipped_;
    state.signals_not_copied = signals_not_copied_;
    state.hub_session = hub_session_state(hub_link_, flags_);
    if (state.hub_session == HubSession::Retrying) state.hub_retry_at = hub_link_.retry_at;
    if (state.hub_session == HubSession::Retrying || state.hub_session == HubSession::Rejected)
        state.hub_last_error = hub_link_.last_error;
    state.mt5 = mt5_state(connected_mt5_, autotrading_status_);
    state.hub_wanted = client_ != nullptr;
    state.unmapped_positions = unmapped_positions_;
    state.unmapped_reports = unmapped_reports_;
    state.loss_guard_trip = send_gate_->trip();
    // The tray goes red for either guard: the mapping of another account, the day's loss.
    state.guard_tripped = (mapping_generation_ && mapping_generation_->blocked()) ||
                          state.loss_guard_trip.has_value();
    state.rules_error = rules_error_ ? rules_error_->text() : std::string();
    view_.set_state(state);
}

// ---------------------------------------------------------------------------------------------
// Commands

void CopyEngine::update_settings(Settings settings) {
    post_command(
        [this, settings = std::move(settings)]() mutable { set_settings(std::move(settings)); });
}

void CopyEngine::set_settings(Settings settings) {
    settings_ = std::move(settings);
    values_ = SettingValues::read(settings_);
}

bool CopyEngine::refused_by_settings(SettingsUse use) {
    std::vector<SettingProblem> problems = values_.problems_for(use);
    if (problems.empty()) return false;
    const bool mt5 = use == SettingsUse::ConnectMt5;
    const std::string prefix = mt5 ? "mt5_connect_refused: " : "hub_connect_refused: ";
    Notice n;
    n.kind = Notice::Kind::Error;
    n.title = mt5 ? "MT5" : QT_TRANSLATE_NOOP("Notice", "Check the settings");
    n.source =
        mt5 ? QT_TRANSLATE_NOOP("Notice",
                                "MT5 cannot be connected while these fields are not valid:")
            : QT_TRANSLATE_NOOP("Notice", "Copying cannot start while these fields are not valid:");
    n.text = n.source;
    for (const SettingProblem& p : problems) {
        log_->error(prefix + p.line());
        n.text += "\n• " + p.line();
    }
    n.problems = std::move(problems);
    view_.add_notice(std::move(n));
    return true;
}

void CopyEngine::connect_mt5() {
    post_command([this] { do_connect_mt5(); });
}

void CopyEngine::check_mt5() {
    post_command([this] { do_check_mt5(); });
}

void CopyEngine::detect_symbols() {
    post_command([this] { do_detect_symbols(); });
}

void CopyEngine::connect_hub() {
    post_command([this] { do_connect_hub(); });
}

void CopyEngine::stop_hub() {
    // At the press: what the stopped connection has queued, and anything it still delivers, is
    // discarded, also when the engine is busy; the rest of the stop runs in turn.
    {
        std::lock_guard lock(hub_mutex_);
        if (client_current_) client_current_->store(false);
        if (hub_connection_ != 0) {
            std::lock_guard dropped(dropped_at_stop_mutex_);
            inbox_->drop_connection(hub_connection_, &dropped_at_stop_);
        }
    }
    post_command([this] { disconnect_hub("stop_hub"); });
}

void CopyEngine::keep_terminal_attached(std::chrono::milliseconds retry_every) {
    post_command([this, retry_every] {
        terminal_retry_ = retry_every;
        next_terminal_try_ = std::chrono::steady_clock::now();
    });
}

void CopyEngine::reset_mapping() {
    post_command([this] { do_reset_mapping(); });
}

void CopyEngine::submit_job(TerminalJob job, std::function<void(const WorkResult&)> completion,
                            Lane lane) {
    terminal_used_ = true;
    JobFuture future = worker_->submit(std::move(job), lane);
    // On the worker thread as the job ends: only hand the completion to the inbox.
    future.when_done([inbox = inbox_, future, completion = std::move(completion)]() mutable {
        inbox->put_completion([future = std::move(future), completion = std::move(completion)] {
            if (std::optional<WorkResult> result = future.poll()) completion(*result);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Tests and benchmarks

void CopyEngine::inject_frame(Json frame) {
    inbox_->put_command([this, frame = std::move(frame)]() mutable {
        // Judged as a frame of the connection in use when it is taken.
        try {
            handle_hub_frame(hub_connection_, frame, options_.wall_clock());
        } catch (...) {
            log_->error("pump_failed: " + failure_message(std::current_exception()));
        }
    });
}

void CopyEngine::inject_status(std::string status) {
    inbox_->put_command(
        [this, status = std::move(status)] { handle_hub_status(hub_connection_, status); });
}

void CopyEngine::run_on_engine(std::function<void()> action, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    inbox_->put_command([action = std::move(action), done] {
        try {
            action();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(timeout) != std::future_status::ready)
        throw RuntimeError("the engine did not answer in time");
    finished.get();
}

EngineSnapshot CopyEngine::inspect(std::chrono::milliseconds timeout) {
    EngineSnapshot snapshot;
    run_on_engine(
        [this, &snapshot] {
            snapshot.flags = flags_;
            snapshot.connected_mt5 = connected_mt5_;
            snapshot.session_id = session_id_;
            snapshot.mapping = mapping_;
            snapshot.live_lines.assign(live_events_.lines().begin(), live_events_.lines().end());
            snapshot.autotrading = autotrading_status_;
            snapshot.settings = settings_;
            snapshot.pending_opens = pending_opens_.size();
        },
        timeout);
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Close

CloseOutcome CopyEngine::close(std::chrono::milliseconds terminal_wait,
                               std::optional<Settings> final_settings) {
    std::lock_guard serial(close_mutex_);
    CloseOutcome outcome;
    if (closed_.exchange(true)) return outcome;

    // First, so that nothing starts after the request: the engine takes no new item, the jobs
    // that wait are cancelled, and the frames and commands not yet handled are dropped.
    stop_loop_.store(true);
    outcome.jobs_dropped = worker_->queued();
    worker_->shutdown();
    std::vector<InboxItem> dropped_frames;
    outcome.frames_dropped = inbox_->close(&dropped_frames);
    if (started_.load() && thread_.joinable()) {
        inbox_->wake();
        thread_.join();
    }
    outcome.frames_dropped += dropped_at_close_.size();
    for (InboxItem& item : dropped_frames) dropped_at_close_.push_back(std::move(item));
    if (outcome.frames_dropped > 0 || outcome.jobs_dropped > 0) {
        log_->warning("close_dropped frames=" + std::to_string(outcome.frames_dropped) +
                      " jobs=" + std::to_string(outcome.jobs_dropped));
    }
    // The engine thread has ended: its settings are this thread's to replace.
    if (final_settings) set_settings(std::move(*final_settings));
    finish_close(terminal_wait, outcome);
    return outcome;
}

void CopyEngine::finish_close(std::chrono::milliseconds terminal_wait, CloseOutcome& outcome) {
    // The engine thread has ended: its state is this thread's now.
    save_settings_at_close();
    record_dropped_frames(dropped_at_close_, "dropped_at_close");
    try {
        disconnect_hub("close");
    } catch (...) {
    }

    if (!worker_->join_for(terminal_wait)) {
        outcome.terminal_call_left_running = true;
        log_->error("close_terminal_call_running: left running after " +
                    std::to_string(terminal_wait.count()) + " ms");
        // Its thread still uses the worker: it must outlive this object.
        (void)worker_.release();
        // One of them is in that call: whether its order went out is not known.
        record_unfinished_at_close("closed_before_answer");
    } else {
        // The results of the calls that ended meanwhile (an OPEN's pair) are still stored.
        for (InboxItem& item : inbox_->take_run(std::chrono::steady_clock::now(), 0, 0)) {
            if (item.kind == InboxItem::Kind::Completion) handle_item(item);
        }
        record_unfinished_at_close("dropped_at_close");
        // Detaching needs the terminal lock; a terminal never used is never loaded for it.
        if (terminal_used_) {
            try {
                mt5::shutdown();
            } catch (...) {
            }
        }
    }
    try {
        if (!mapping_writer_->wait(MAPPING_CLOSE_WAIT)) {
            log_->error("mapping_save_timeout: the last mapping save did not finish in " +
                        std::to_string(MAPPING_CLOSE_WAIT.count()) + " ms");
        }
    } catch (...) {
    }
}

void CopyEngine::save_settings_at_close() {
    try {
        save_settings_file(settings_, options_.paths.settings_path, key_store_.get(), *log_);
    } catch (...) {
        log_->error("settings_save_failed: " + failure_message(std::current_exception()));
    }
}

}  // namespace copier::engine
