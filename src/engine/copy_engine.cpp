#include "engine/copy_engine.h"

#include <algorithm>
#include <future>
#include <utility>

#include "core/appdata.h"
#include "core/errors.h"
#include "core/secret_store.h"
#include "core/thread_guard.h"
#include "core/utils.h"
#include "engine/hub_session.h"
#include "engine/rules.h"
#include "engine/terminal_link.h"
#include "engine/trades.h"
#include "mt5/mt5_adapter.h"
#include "transport/client_tcp.h"

namespace copier::engine {

using json::Json;

logging::LoggerPtr setup_engine_logger(const EngineOptions& options) {
    return logging::setup_logger(
        ENGINE_LOGGER_NAME, options.log_queue, options.paths.log_path.string(), {},
        options.log_to_stdout ? logging::StreamOutlet::StdOut : logging::StreamOutlet::StdErr);
}

CopyEngine::CopyEngine(EngineOptions options) : options_(std::move(options)) {
    // A settings or mapping file deleted since the program started is created again.
    appdata::ensure_settings_files();
    log_ = options_.log ? options_.log : setup_engine_logger(options_);
    mt5::set_backend_logger(log_);
    key_store_ =
        std::make_unique<secret_store::SecretStore>(secret_store::account_key_path(), log_);
    session_id_ = utils::uuid4();
    worker_ = std::make_unique<TerminalWorker>("mt5");

    // Throws for a HUB_PORT that is not a whole number: start-up ends there (the front's
    // start-up writes it in the log file as well as showing it).
    settings_ = settings_from_environment(options_.env);
    context_ = std::make_unique<EngineContext>(options_, log_, view_, inbox_, *worker_, settings_,
                                               values_, stop_loop_);
    // A tripped loss guard whose action is close_all closes the copies, which are Trades'.
    rules_ = std::make_unique<Rules>(*context_, [this] { trades_->close_all(); });
    // Loads the mapping, its pair book and whose pairs they are.
    trades_ = std::make_unique<Trades>(*context_, *rules_);
    terminal_ = std::make_unique<TerminalLink>(*context_, *trades_);
    hub_ = std::make_unique<HubSession>(*context_, *rules_, *trades_, *terminal_, session_id_);
    load_settings_file(settings_, options_.paths.settings_path, key_store_.get(), *log_,
                       options_.env);
    values_ = SettingValues::read(settings_);
    rules_->load_at_start();
}

CopyEngine::~CopyEngine() {
    try {
        close();
    } catch (...) {
    }
}

const RulesRead& CopyEngine::initial_rules() const {
    return rules_->initial();
}

std::filesystem::path CopyEngine::rules_path() const {
    return rules_->path();
}

transport::TCPClient* CopyEngine::client() const {
    return hub_->client();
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
        until = terminal_->wake_by(until);
        until = rules_->wake_by(until, terminal_->attached());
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
        InboxRun& cursor = context_->run;
        cursor.items = &run;
        for (cursor.at = 0; cursor.at < run.size(); ++cursor.at) {
            InboxItem& item = run[cursor.at];
            if (stop_loop_.load() && item.kind != InboxItem::Kind::Completion) {
                // Taken just before the close: dropped like the rest.
                if (item.kind == InboxItem::Kind::Frame)
                    dropped_at_close_.push_back(std::move(item));
                continue;
            }
            handle_item(item);
        }
        cursor.items = nullptr;
        try {
            terminal_->tick();
            rules_->tick(terminal_->attached());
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
                hub_->handle_frame(item.connection, item.frame, item.received);
                break;
            case InboxItem::Kind::Status:
                hub_->handle_status(item.connection, item.status);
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
                context_->notice(Notice::Kind::Error, "Error", failure_dialog_text(failure));
            }
        } catch (...) {
        }
    }
}

void CopyEngine::post_command(std::function<void()> action) {
    inbox_->put_command(std::move(action));
}

void CopyEngine::publish_state() {
    EngineState state;
    const SignalBook& signals = trades_->signals();
    state.connected_mt5 = terminal_->attached();
    state.hub_connected = hub_->flags().hub_connected;
    state.execution_enabled = settings_.execution_enabled;
    state.autotrading = terminal_->autotrading();
    state.mapping_size = trades_->mapping().size();
    state.queued_jobs = worker_->queued();
    state.queued_frames = inbox_->frames();
    state.signals_copied = signals.copied();
    state.signals_failed = signals.failed();
    state.signals_skipped = signals.skipped();
    state.signals_not_copied = signals.not_copied();
    const HubLink& link = hub_->link();
    state.hub_session = hub_session_state(link, hub_->flags());
    if (state.hub_session == HubSessionState::Retrying) state.hub_retry_at = link.retry_at;
    if (state.hub_session == HubSessionState::Retrying ||
        state.hub_session == HubSessionState::Rejected)
        state.hub_last_error = link.last_error;
    state.mt5 = mt5_state(terminal_->attached(), terminal_->autotrading());
    state.hub_wanted = hub_->client() != nullptr;
    state.unmapped_positions = terminal_->unmapped_positions();
    state.unmapped_reports = terminal_->unmapped_reports();
    state.loss_guard_trip = rules_->guard_trip();
    // The tray goes red for either guard: the mapping of another account, the day's loss.
    state.guard_tripped =
        trades_->mapping_generation().blocked() || state.loss_guard_trip.has_value();
    state.rules_error = rules_->error() ? rules_->error()->text() : std::string();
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

void CopyEngine::connect_mt5() {
    post_command([this] { terminal_->connect(); });
}

void CopyEngine::check_mt5() {
    post_command([this] { terminal_->check(); });
}

void CopyEngine::detect_symbols() {
    post_command([this] { terminal_->detect_symbols(); });
}

void CopyEngine::connect_hub() {
    post_command([this] { hub_->connect(); });
}

void CopyEngine::stop_hub() {
    // At the press: what the stopped connection has queued, and anything it still delivers, is
    // discarded, also when the engine is busy; the rest of the stop runs in turn.
    hub_->stop_at_press();
    post_command([this] { hub_->disconnect("stop_hub"); });
}

void CopyEngine::keep_terminal_attached(std::chrono::milliseconds retry_every) {
    post_command([this, retry_every] { terminal_->keep_attached(retry_every); });
}

void CopyEngine::reset_mapping() {
    post_command([this] {
        if (trades_->reset_mapping()) terminal_->reopen();
        log_->info("mapping_reset");
    });
}

void CopyEngine::reload_rules() {
    post_command([this] { rules_->check_file(true); });
}

void CopyEngine::save_rules(std::uint64_t id, CopyRules rules) {
    post_command([this, id, rules = std::move(rules)] { rules_->save(id, rules); });
}

void CopyEngine::resume_copying() {
    post_command([this] { rules_->resume(); });
}

void CopyEngine::preview_open(PreviewRequest request) {
    post_command(
        [this, request = std::move(request)] { rules_->preview(request, terminal_->attached()); });
}

// ---------------------------------------------------------------------------------------------
// Tests and benchmarks

void CopyEngine::inject_frame(Json frame) {
    inbox_->put_command([this, frame = std::move(frame)]() mutable {
        // Judged as a frame of the connection in use when it is taken.
        try {
            hub_->handle_frame(hub_->connection(), frame, options_.wall_clock());
        } catch (...) {
            log_->error("pump_failed: " + failure_message(std::current_exception()));
        }
    });
}

void CopyEngine::inject_status(std::string status) {
    inbox_->put_command(
        [this, status = std::move(status)] { hub_->handle_status(hub_->connection(), status); });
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
            snapshot.flags = hub_->flags();
            snapshot.connected_mt5 = terminal_->attached();
            snapshot.session_id = session_id_;
            snapshot.mapping = trades_->mapping();
            const auto& lines = hub_->live_events().lines();
            snapshot.live_lines.assign(lines.begin(), lines.end());
            snapshot.autotrading = terminal_->autotrading();
            snapshot.settings = settings_;
            snapshot.pending_opens = trades_->pending_opens().size();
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
    trades_->record_dropped_frames(dropped_at_close_, "dropped_at_close");
    try {
        hub_->disconnect("close");
    } catch (...) {
    }

    if (!worker_->join_for(terminal_wait)) {
        outcome.terminal_call_left_running = true;
        log_->error("close_terminal_call_running: left running after " +
                    std::to_string(terminal_wait.count()) + " ms");
        // Its thread still uses the worker: it must outlive this object.
        (void)worker_.release();
        // One of them is in that call: whether its order went out is not known.
        trades_->record_unfinished_at_close("closed_before_answer");
    } else {
        // The results of the calls that ended meanwhile (an OPEN's pair) are still stored.
        for (InboxItem& item : inbox_->take_run(std::chrono::steady_clock::now(), 0, 0)) {
            if (item.kind == InboxItem::Kind::Completion) handle_item(item);
        }
        trades_->record_unfinished_at_close("dropped_at_close");
        // Detaching needs the terminal lock; a terminal never used is never loaded for it.
        if (context_->terminal_used()) {
            try {
                mt5::shutdown();
            } catch (...) {
            }
        }
    }
    try {
        if (!trades_->mapping_writer().wait(MAPPING_CLOSE_WAIT)) {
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
