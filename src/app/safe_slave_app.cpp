#include "app/safe_slave_app.h"

#include <atomic>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/crash_handlers.h"
#include "app/dialogs.h"
#include "app/hello.h"
#include "app/inbound_frames.h"
#include "app/log_console.h"
#include "app/log_pump.h"
#include "app/safe_action.h"
#include "app/text_values.h"
#include "core/appdata.h"
#include "core/errors.h"
#include "core/utils.h"
#include "mt5/mt5_adapter.h"
#include "transport/client_tcp.h"
#include "update/updater.h"

namespace copier::app {

using json::Json;

namespace {

std::string field_text(const QLineEdit* entry) {
    return entry->text().toStdString();
}

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A trimmed field, absent when empty.
std::optional<std::string> optional_field(const QLineEdit* entry) {
    const std::string text(strip_blanks(field_text(entry)));
    if (text.empty()) return std::nullopt;
    return text;
}

std::string record_text(const Json& record, std::string_view key) {
    const Json* value = json::member(record, key);
    return value ? json::text_form(*value) : std::string("None");
}

}  // namespace

SafeSlaveApp::SafeSlaveApp(AppPaths paths, SafeSlaveAppOptions options)
    : QWidget(nullptr), paths_(std::move(paths)), options_(std::move(options)) {
    // A settings or mapping file deleted since the program started is created again.
    appdata::ensure_settings_files();

    log_q_ = std::make_shared<logging::LogQueue>();
    in_q_ = std::make_shared<HandOverQueue<Json>>(INBOUND_FRAME_LIMITS);
    status_q_ = std::make_shared<HandOverQueue<std::string>>();
    pump_wake_ = std::make_shared<PumpWake>(
        this, [this] { _pump_hub_queues(); },
        [q = in_q_, s = status_q_] { return s->size() > 0 || q->size() > 0; });
    log_ = logging::setup_logger("slave_safe", log_q_, paths_.log_path.string());
    mt5::set_backend_logger(log_);

    auto message_boxes = std::make_shared<MessageBoxDialogs>(this);
    dialogs_ = options_.dialogs ? options_.dialogs : message_boxes;
    _install_crash_hooks(log_, dialogs_);

    session_id_ = utils::uuid4();
    flags_ = SessionFlags{};
    connected_mt5_ = false;
    mt5_exec_ = std::make_unique<TerminalWorker>("mt5");

    // Throws for a HUB_PORT that is not a whole number: start-up ends there.
    const Settings initial = settings_from_environment(options_.env);
    autotrading_status_ = "Unknown";

    mapping_ = _load_mapping(paths_.mapping_path, log_);
    mapping_writer_ = std::make_unique<MappingWriter>(paths_.mapping_path, mapping_, log_);

    setWindowTitle(QStringLiteral("%1 | %2").arg(
        qtext(APP_NAME), qtext(options_.env("COMPUTERNAME").value_or(std::string()))));
    setAttribute(Qt::WA_DeleteOnClose);

    build_widgets();
    size_main_window(this, ui_);
    settings_to_fields(initial);

    key_store_ =
        std::make_unique<secret_store::SecretStore>(secret_store::account_key_path(), log_);
    _load_settings();
    if (options_.check_updates) start_update_check();
    _update_status();

    pump_log_queue(this, console_, log_q_);
    auto* pump_timer = new QTimer(this);
    pump_timer->setInterval(HUB_PUMP_EVERY_MS);
    connect(pump_timer, &QTimer::timeout, this, [this] { pump_wake_->run_now(); });
    QTimer::singleShot(HUB_PUMP_FIRST_MS, this, [this, pump_timer] {
        pump_timer->start();
        pump_wake_->run_now();
    });
    // The version tells which build runs, after an update above all.
    log_->info("startup_ok version=" + std::string(APP_VERSION));
}

SafeSlaveApp::~SafeSlaveApp() {
    pump_wake_->detach();
    // An applied update deletes the window without the close sequence.
    await_mapping_save();
    if (client_current_) client_current_->store(false);
    if (client_) client_->stop();
    // The worker's destructor cancels queued jobs and waits for a running one, so the process
    // never ends in the middle of a terminal call.
}

// ---------------------------------------------------------------------------------------------
// Window

void SafeSlaveApp::build_widgets() {
    apply_look(this);
    build_main_window_ui(this, ui_);
    // Every live line is one line of text in one font. Without this the view measures all 200
    // rows again at each scroll to the end, which made a tick of 200 frames take half a second.
    ui_.live_list->setUniformItemSizes(true);
    console_ = new LogConsole(nullptr, CONSOLE_MAX_LINES);
    ui_.console_slot->addWidget(console_);
    // The Execution switch redraws the chips on every change, the settings load included.
    connect(ui_.execution_enabled, &QCheckBox::toggled, this, [this] { _render_chips(); });
    bind_buttons();
}

void SafeSlaveApp::bind_buttons() {
    auto bind = [this](QPushButton* button, std::function<void()> action) {
        auto wrapped = _safe(std::move(action), log_, dialogs_);
        connect(button, &QPushButton::clicked, this, [wrapped] { wrapped(); });
    };
    bind(ui_.browse, [this] { _browse_terminal(); });
    bind(ui_.check, [this] { check_mt5(); });
    bind(ui_.detect_symbols, [this] { detect_symbols(); });
    bind(ui_.connect_mt5, [this] { connect_mt5(); });
    bind(ui_.connect_hub, [this] { connect_hub(); });
    bind(ui_.stop_hub, [this] { disconnect_hub(); });
    bind(ui_.reset_mapping, [this] { reset_mapping(); });
    bind(ui_.clear_logs, [this] { _clear_logs(*console_); });
    bind(ui_.apply_level, [this] {
        _apply_log_level(*console_, ui_.console_level->currentText().toStdString(), *log_);
    });
    bind(ui_.clear_console, [this] { _clear_logs(*console_); });
}

Settings SafeSlaveApp::settings_from_fields() const {
    Settings s;
    s.terminal_path = field_text(ui_.terminal_path);
    s.expected_login = field_text(ui_.expected_login);
    s.hub_mode = ui_.hub_mode->currentText().toStdString();
    s.hub_host = field_text(ui_.hub_host);
    s.hub_port = field_text(ui_.hub_port);
    s.hub_account_key = field_text(ui_.hub_account_key);
    s.multiplier = field_text(ui_.multiplier);
    s.magic = field_text(ui_.magic);
    s.sym_prefix = field_text(ui_.sym_prefix);
    s.sym_suffix = field_text(ui_.sym_suffix);
    s.fixed_lot_enabled = ui_.fixed_lot_enabled->isChecked();
    s.fixed_lot = field_text(ui_.fixed_lot);
    s.execution_enabled = ui_.execution_enabled->isChecked();
    return s;
}

void SafeSlaveApp::settings_to_fields(const Settings& s) {
    ui_.terminal_path->setText(qtext(s.terminal_path));
    ui_.expected_login->setText(qtext(s.expected_login));
    // The drop-down takes no typed text, but a mode read from the file is shown as it is.
    const QString mode = qtext(s.hub_mode);
    if (ui_.hub_mode->findText(mode) < 0) ui_.hub_mode->addItem(mode);
    ui_.hub_mode->setCurrentText(mode);
    ui_.hub_host->setText(qtext(s.hub_host));
    ui_.hub_port->setText(qtext(s.hub_port));
    ui_.hub_account_key->setText(qtext(s.hub_account_key));
    ui_.multiplier->setText(qtext(s.multiplier));
    ui_.magic->setText(qtext(s.magic));
    ui_.sym_prefix->setText(qtext(s.sym_prefix));
    ui_.sym_suffix->setText(qtext(s.sym_suffix));
    ui_.fixed_lot_enabled->setChecked(s.fixed_lot_enabled);
    ui_.fixed_lot->setText(qtext(s.fixed_lot));
    ui_.execution_enabled->setChecked(s.execution_enabled);
    _render_chips();
}

void SafeSlaveApp::_load_settings() {
    Settings s = settings_from_fields();
    load_settings_file(s, paths_.settings_path, key_store_.get(), *log_, options_.env);
    settings_to_fields(s);
}

void SafeSlaveApp::_save_settings() {
    save_settings_file(settings_from_fields(), paths_.settings_path, key_store_.get(), *log_);
}

bool SafeSlaveApp::execution_enabled() const {
    return ui_.execution_enabled && ui_.execution_enabled->isChecked();
}

void SafeSlaveApp::_render_chips() {
    try {
        const bool exec = execution_enabled();
        const struct {
            QLabel* chip;
            bool on;
            const char* on_text;
            const char* off_text;
        } chips[] = {{ui_.chip_mt5, connected_mt5_, "MT5: ON", "MT5: OFF"},
                     {ui_.chip_hub, flags_.hub_connected, "HUB: ON", "HUB: OFF"},
                     {ui_.chip_exec, exec, "EXEC: ON", "EXEC: OFF"}};
        for (const auto& c : chips) {
            if (!c.chip) continue;  // not built yet
            show_value(c.chip, QString::fromLatin1(c.on ? c.on_text : c.off_text));
            paint_chip(c.chip, c.on);
        }
    } catch (...) {
        // Drawing the chips never stops the caller.
    }
}

void SafeSlaveApp::_browse_terminal() {
    QString chosen;
    if (options_.choose_terminal_file) {
        chosen = options_.choose_terminal_file();
    } else {
        chosen = QFileDialog::getOpenFileName(
            this, QStringLiteral("Select terminal64.exe"), QString(),
            QStringLiteral("terminal64.exe (terminal64.exe);;EXE (*.exe)"));
    }
    if (!chosen.isEmpty()) ui_.terminal_path->setText(chosen);
}

void SafeSlaveApp::closeEvent(QCloseEvent* event) {
    _on_close();
    event->accept();  // WA_DeleteOnClose destroys the window; the UI loop then ends
}

void SafeSlaveApp::_on_close() {
    if (closed_) return;
    closed_ = true;
    await_mapping_save();
    try {
        _save_settings();
    } catch (...) {
    }
    try {
        disconnect_hub();
    } catch (...) {
    }
    try {
        mt5_exec_->shutdown();
    } catch (...) {
    }
    try {
        mt5::shutdown();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Hub pump

std::function<void()> SafeSlaveApp::pump_wake_hook() const {
    return [wake = pump_wake_] { wake->request(); };
}

void SafeSlaveApp::_pump_hub_queues() {
    pump_tick_running_ = true;
    try {
        for (int i = 0; i < HUB_PUMP_MAX_STATUSES; ++i) {
            std::optional<std::string> status = status_q_->get_nowait();
            if (!status) break;
            const HubStatusEffect effect = hub_status_effect(*status);
            if (!effect.resets_session) continue;
            apply_hub_status(flags_, effect);
            _update_status();
            if (effect.send_hello) _send_hello();
        }
        for (int i = 0; i < HUB_PUMP_MAX_FRAMES; ++i) {
            std::optional<Json> frame = in_q_->get_nowait();
            if (!frame) break;
            _handle_hub_frame(*frame);
        }
    } catch (...) {
        try {
            log_->exception("pump_failed", std::current_exception());
        } catch (...) {
        }
    }
    pump_tick_running_ = false;
    if (!pending_live_lines_.isEmpty()) show_live_lines(std::exchange(pending_live_lines_, {}));
    // What a cap left behind runs next, after the input and paint events already waiting: the
    // wake queues that run when this one ends.
}

void SafeSlaveApp::_handle_hub_frame(const Json& msg) {
    const GateState gates{execution_enabled(), flags_.server_auth_ok, flags_.hello_acked,
                          connected_mt5_};
    const FrameDispatch d = dispatch_frame(msg, gates, [] { return utils::utc_iso(); });
    if (d.live_line) _push_live_event(*d.live_line);
    if (d.debug_line) log_->debug(*d.debug_line);
    switch (d.route) {
        case Route::HelloAck:
            _evaluate_hello_ack(msg);
            break;
        case Route::Open:
            _handle_open(msg);
            break;
        case Route::Close:
            _handle_close(msg);
            break;
        case Route::Modify:
            _handle_modify(msg);
            break;
        case Route::BreakEven:
            _handle_be(msg);
            break;
        case Route::PartialClose:
            _handle_partial_close(msg);
            break;
        case Route::Ignore:
        case Route::Unhandled:
        case Route::Dropped:
            break;
    }
}

void SafeSlaveApp::_push_live_event(const std::string& line) {
    try {
        if (!ui_.live_list) return;
        live_events_.push(line);
        // Each row inserted or removed costs the view a round of bookkeeping; inside a pump run,
        // where nothing is painted between lines, the run's lines go in together when it ends.
        if (pump_tick_running_) {
            pending_live_lines_.append(qtext(line));
        } else {
            show_live_lines({qtext(line)});
        }
    } catch (...) {
        // Costs only this line.
    }
}

void SafeSlaveApp::show_live_lines(QStringList lines) {
    try {
        // The list shows the buffer, oldest first: the same rows as refilling it from the
        // buffer, without rebuilding 200 rows.
        const int keep = static_cast<int>(live_events_.lines().size());
        if (lines.size() >= keep) {
            ui_.live_list->clear();
            lines = lines.mid(lines.size() - keep);
        }
        ui_.live_list->addItems(lines);
        const int excess = ui_.live_list->count() - keep;
        if (excess > 0) ui_.live_list->model()->removeRows(0, excess);
        ui_.live_list->scrollToBottom();
    } catch (...) {
        // Costs only these lines.
    }
}

// ---------------------------------------------------------------------------------------------
// Hub session

void SafeSlaveApp::connect_hub() {
    if (client_ && client_->is_connected()) {
        log_->info("hub_already_connected");
        return;
    }
    const std::string host(strip_blanks(field_text(ui_.hub_host)));
    const std::int64_t port = entry_whole_number(field_text(ui_.hub_port), "hub_port");
    const std::string account_key(strip_blanks(field_text(ui_.hub_account_key)));
    if (account_key.empty()) {
        dialogs_->error("Account Key requerido",
                        "Debes cargar un Account Key válido para autenticar contra el HUB.");
        return;
    }
    if (client_) {
        try {
            client_current_->store(false);
            client_->stop();
        } catch (...) {
        }
        client_.reset();
    }

    transport::ClientConfig cfg;
    cfg.host = host;
    cfg.port = static_cast<int>(port);
    cfg.reconnect = true;
    cfg.heartbeat_interval_s = 10.0;
    cfg.heartbeat_timeout_s = 30.0;

    auto current = std::make_shared<std::atomic<bool>>(true);
    // Waits for room in the bounded queue, which holds a flooding hub back; a client let go
    // stops waiting. Each frame or status queued wakes the pump.
    auto on_message = [q = in_q_, current, wake = pump_wake_](Json frame) {
        const std::size_t cost = frame_footprint(frame);
        if (q->put_when_room(std::move(frame), cost, [&current] { return current->load(); })) {
            wake->request();
        }
    };
    auto on_status = [q = status_q_, current, wake = pump_wake_](const std::string& status) {
        if (!current->load()) return;
        q->put(status);
        wake->request();
    };
    client_current_ = current;
    client_ = std::make_unique<transport::TCPClient>(cfg, on_message, on_status, log_);
    try {
        client_->set_source("SLAVE");
    } catch (...) {
    }
    client_->connect();
}

void SafeSlaveApp::disconnect_hub() {
    if (client_) {
        try {
            client_current_->store(false);
            client_->stop();
        } catch (...) {
        }
    }
    client_.reset();
    flags_.clear_connection();
    _update_status();
}

void SafeSlaveApp::_send_hello() {
    if (!client_) return;
    Json account = Json::object();
    Json terminal = Json::object();
    if (connected_mt5_) {
        try {
            account = mt5::account_info();
            terminal = mt5::terminal_info();
        } catch (...) {
            account = Json::object();
            terminal = Json::object();
        }
    }
    Json hello = build_hello(field_text(ui_.hub_account_key), session_id_, account, terminal,
                             HelloStamp::now());
    const bool sent = client_->send(hello);
    log_->info(hello_sent_line(sent));
}

void SafeSlaveApp::_evaluate_hello_ack(const Json& msg) {
    // The token is kept before the verdict, also when the rest of the frame is refused.
    if (std::optional<std::string> token = hello_ack_token(msg)) {
        flags_.session_token = token;
        try {
            if (client_) client_->set_session_token(token);
        } catch (...) {
        }
        log_->info(HELLO_ACK_TOKEN_RECEIVED);
    } else {
        log_->warning(HELLO_ACK_TOKEN_MISSING);
    }

    const HelloAckVerdict verdict = hello_ack_verdict(msg);
    apply_hello_ack(flags_, verdict);
    if (std::optional<HelloAckRefusal> refusal = hello_ack_refusal(verdict.outcome)) {
        log_->error(refusal->log_line);
        try {
            dialogs_->error(std::string(refusal->dialog_title), std::string(refusal->dialog_text));
        } catch (...) {
        }
        disconnect_hub();
        return;
    }
    log_->info(HELLO_ACK_ACCEPTED);
    _update_status();
}

// ---------------------------------------------------------------------------------------------
// Trade replication

double SafeSlaveApp::calc_volume(double volume) const {
    return _calc_volume(
        volume, ui_.fixed_lot_enabled->isChecked(),
        [this] { return entry_number(field_text(ui_.fixed_lot), "fixed_lot"); },
        [this] { return entry_number(field_text(ui_.multiplier), "multiplier"); });
}

void SafeSlaveApp::submit_trade_job(TradeAction action, TerminalJob job,
                                    std::function<void(const WorkResult&)> on_ok) {
    JobFuture future = mt5_exec_->submit(std::move(job));
    on_job_done(this, future, [this, action, on_ok = std::move(on_ok)](const WorkResult& result) {
        if (result.is_ok()) {
            log_->info(ok_line(action, result.value));
            if (on_ok) on_ok(result);
        } else {
            log_->error(failed_line(action, result.message));
        }
    });
}

void SafeSlaveApp::_handle_open(const Json& msg) {
    const OpenEvent event = read_open(msg);
    if (auto duplicate = open_duplicate_line(event.ticket_key, mapping_, pending_opens_)) {
        log_->warning(*duplicate);
        return;
    }
    const double volume = calc_volume(event.volume);
    const std::int64_t magic = entry_whole_number(field_text(ui_.magic), "magic");
    const OpenJob job =
        make_open_job(event, volume, magic, field_text(ui_.sym_prefix), field_text(ui_.sym_suffix));
    log_->info(open_request_line(event, volume));

    const std::string key = event.ticket_key;
    std::shared_ptr<PendingOpenSlot> slot = pending_opens_.begin(key);
    OpenMarketFn open_market = [log = log_](const std::string& symbol, const std::string& side,
                                            double vol, double sl, double tp, std::int64_t mg,
                                            const std::string& prefix, const std::string& suffix,
                                            const std::string& comment) {
        return static_cast<SlaveTicket>(
            mt5::open_market(symbol, side, vol, sl, tp, mg, prefix, suffix, log, comment));
    };
    JobFuture future;
    try {
        future = mt5_exec_->submit([job, slot, open_market] {
            return WorkResult::ok(run_open_job(job, slot, open_market));
        });
    } catch (...) {
        pending_opens_.finish(key, slot);
        throw;
    }
    on_job_done(this, future, [this, key, slot](const WorkResult& result) {
        if (result.is_ok()) {
            log_->info(ok_line(TradeAction::Open, result.value));
            try {
                if (auto pair = open_pair_to_store(key, result.value)) {
                    store_mapping_pair(pair->first, pair->second);
                }
            } catch (...) {
                log_->exception("mapping_store_failed", std::current_exception());
            }
        } else {
            log_->error(failed_line(TradeAction::Open, result.message));
        }
        pending_opens_.finish(key, slot);
    });
}

std::optional<TicketResolution> SafeSlaveApp::resolve_or_report(const Json& payload,
                                                                TradeAction action) {
    TicketResolution ticket = resolve_trade_ticket(payload, mapping_, pending_opens_);
    if (ticket.missing()) {
        log_->error(missing_ticket_line(action));
        return std::nullopt;
    }
    return ticket;
}

void SafeSlaveApp::_handle_close(const Json& msg) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::Close);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(close_request_line(ticket));
    submit_trade_job(TradeAction::Close, [ticket, log = log_] {
        return WorkResult::ok(
            run_close_job(ticket, [&log](SlaveTicket t) { mt5::close_position(t, log); }));
    });
}

void SafeSlaveApp::_handle_modify(const Json& msg) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::Modify);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const Levels levels = read_levels(payload);
    log_->info(modify_request_line(ticket, levels));
    submit_trade_job(TradeAction::Modify, [ticket, levels, log = log_] {
        return WorkResult::ok(run_modify_job(
            ticket, levels,
            [&log](SlaveTicket t, double sl, double tp) { mt5::modify_sltp(t, sl, tp, log); }));
    });
}

void SafeSlaveApp::_handle_be(const Json& msg) {
    const std::optional<TicketResolution> resolved =
        resolve_or_report(trade_payload(msg), TradeAction::BreakEven);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    log_->info(be_request_line(ticket));
    submit_trade_job(TradeAction::BreakEven, [ticket, log = log_] {
        return WorkResult::ok(
            run_be_job(ticket, [&log](SlaveTicket t) { mt5::set_break_even(t, log); }));
    });
}

void SafeSlaveApp::_handle_partial_close(const Json& msg) {
    const Json& payload = trade_payload(msg);
    const std::optional<TicketResolution> resolved =
        resolve_or_report(payload, TradeAction::PartialClose);
    if (!resolved) return;
    const TicketResolution& ticket = *resolved;
    const double volume = calc_volume(read_partial_close_volume(payload));
    log_->info(partial_close_request_line(ticket, volume));
    submit_trade_job(TradeAction::PartialClose, [ticket, volume, log = log_] {
        return WorkResult::ok(run_partial_close_job(
            ticket, volume, [&log](SlaveTicket t, double v) { mt5::partial_close(t, v, log); }));
    });
}

void SafeSlaveApp::store_mapping_pair(const std::string& key, SlaveTicket ticket) {
    mapping_.store(key, ticket);
    mapping_writer_->store(key, ticket);
    update_status_soon();
}

void SafeSlaveApp::await_mapping_save() {
    try {
        if (!mapping_writer_->wait(MAPPING_CLOSE_WAIT)) {
            log_->error("mapping_save_timeout: the last mapping save did not finish in " +
                        std::to_string(MAPPING_CLOSE_WAIT.count()) + " ms");
        }
    } catch (...) {
        // Closing goes on.
    }
}

void SafeSlaveApp::update_status_soon() {
    if (status_update_pending_) return;
    status_update_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        status_update_pending_ = false;
        _update_status();
    });
}

void SafeSlaveApp::reset_mapping() {
    mapping_.clear();
    mapping_writer_->clear();
    _update_status();
    log_->info("mapping_reset");
}

// ---------------------------------------------------------------------------------------------
// Terminal connection actions

void SafeSlaveApp::submit_connect_job(TerminalJob job,
                                      std::function<void(const WorkResult&)> completion) {
    JobFuture future = mt5_exec_->submit(std::move(job));
    on_job_done(this, future, std::move(completion));
}

void SafeSlaveApp::connect_mt5() {
    const std::optional<std::string> terminal_path = optional_field(ui_.terminal_path);
    const std::optional<std::string> expected_login = optional_field(ui_.expected_login);
    // Filled by the job, read by its completion once the job has ended.
    auto positions = std::make_shared<PositionsRead>();
    submit_connect_job(
        [log = log_, terminal_path, expected_login, positions] {
            if (!mt5::connect(log, terminal_path, expected_login))
                return WorkResult::err("MT5 initialize failed (ver logs).");
            Json account = mt5::account_info();
            *positions = read_positions();
            return WorkResult::ok(std::move(account));
        },
        [this, positions](const WorkResult& result) {
            if (result.is_ok()) {
                // Recovered pairs are in the mapping before the terminal gate lets the next
                // trade event through: both happen in this one step of the UI thread.
                connected_mt5_ = true;
                log_->info("mt5_connected login=" + record_text(result.value, "login") +
                           " server=" + record_text(result.value, "server"));
                recover_mapping(*positions);
            } else {
                connected_mt5_ = false;
                log_->error("mt5_connect_failed: " + result.message);
                dialogs_->error("MT5", result.message);
            }
            _update_status();
        });
}

SafeSlaveApp::PositionsRead SafeSlaveApp::read_positions() {
    PositionsRead read;
    try {
        for (const auto& [ticket, position] : mt5::positions_snapshot()) {
            read.positions.push_back({ticket, position.magic, position.comment});
        }
    } catch (const std::exception& e) {
        read.positions.clear();
        read.failure = e.what();
    } catch (...) {
        read.positions.clear();
        read.failure = "unknown failure";
    }
    return read;
}

void SafeSlaveApp::recover_mapping(const PositionsRead& read) {
    if (read.failure) {
        log_->error("mapping_recovery_failed: positions could not be read: " + *read.failure);
        return;
    }
    std::int64_t magic = 0;
    try {
        magic = entry_whole_number(field_text(ui_.magic), "magic");
    } catch (const std::exception& e) {
        log_->error(std::string("mapping_recovery_failed: ") + e.what());
        return;
    }
    const MappingRecovery plan =
        plan_mapping_recovery(read.positions, magic, mapping_, pending_opens_);
    for (const TicketMapping::Entry& pair : plan.recovered) {
        log_->warning(mapping_recovered_line(pair));
        store_mapping_pair(pair.first, pair.second);
    }
    if (!plan.unmapped.empty()) log_->warning(unmapped_positions_line(plan.unmapped));
}

void SafeSlaveApp::check_mt5() {
    submit_connect_job([] { return WorkResult::ok(mt5::account_info()); },
                       [this](const WorkResult& result) {
                           if (result.is_ok()) {
                               log_->info("mt5_ok login=" + record_text(result.value, "login") +
                                          " balance=" + record_text(result.value, "balance"));
                           } else {
                               log_->error("mt5_check_failed: " + result.message);
                               dialogs_->error("MT5", result.message);
                           }
                           _update_status();
                       });
}

void SafeSlaveApp::detect_symbols() {
    if (!connected_mt5_) {
        dialogs_->warning("MT5", "Connect MT5 first.");
        return;
    }
    submit_connect_job(
        [] {
            Json names = Json::array();
            for (const std::string& name : mt5::list_symbol_names()) names.push_back(name);
            return WorkResult::ok(std::move(names));
        },
        [this](const WorkResult& result) {
            if (!result.is_ok()) {
                log_->error("symbols_detect_failed: " + result.message);
                dialogs_->error("Symbols", result.message);
                return;
            }
            const std::size_t count = result.value.size();
            log_->info("symbols_detected count=" + std::to_string(count));
            std::string text = "Total: " + std::to_string(count) + "\n\nFirst 30:";
            std::size_t shown = 0;
            for (const Json& name : result.value) {
                if (shown++ == 30) break;
                text += "\n" + json::text_form(name);
            }
            dialogs_->info("Symbols", text);
        });
}

void SafeSlaveApp::_update_status() {
    if (ui_.status) {
        show_value(ui_.status,
                   QStringLiteral("MT5: %1 | HUB: %2 | Mapping: %3")
                       .arg(QLatin1String(connected_mt5_ ? "connected" : "disconnected"),
                            QLatin1String(flags_.hub_connected ? "connected" : "disconnected"))
                       .arg(mapping_.size()));
    }
    if (connected_mt5_) {
        try {
            autotrading_status_ = mt5::terminal_trade_allowed() ? "Enabled" : "Disabled";
        } catch (...) {
            // A failed query leaves the label as it was.
        }
    }
    const QString autotrading = qtext(autotrading_status_);
    show_value(ui_.autotrading, autotrading, autotrading_spoken(autotrading));
    _render_chips();
}

// ---------------------------------------------------------------------------------------------
// Update check

void SafeSlaveApp::start_update_check() {
    QPointer<SafeSlaveApp> self(this);
    updater::_maybe_check_updates_async(paths_.settings_path, std::string(APP_VERSION), log_,
                                        [self](const updater::UpdateManifest& offer) {
                                            // On the updater thread: only hand the offer to the UI
                                            // loop.
                                            QMetaObject::invokeMethod(
                                                qApp,
                                                [self, offer] {
                                                    if (self) self->prompt_update(offer);
                                                },
                                                Qt::QueuedConnection);
                                        });
}

void SafeSlaveApp::prompt_update(const updater::UpdateManifest& offer) {
    if (!dialogs_->yes_no(updater::UPDATE_PROMPT_TITLE, updater::update_prompt_text(offer.version)))
        return;

    QProgressDialog progress(QStringLiteral("Downloading %1…").arg(qtext(offer.version)), QString(),
                             0, 0, this);
    progress.setWindowTitle(QString::fromUtf8(updater::UPDATE_RESTART_TITLE));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setCancelButton(nullptr);
    progress.show();

    auto on_progress = [&progress](std::uint64_t done, std::optional<std::uint64_t> total) {
        QString text = QStringLiteral("%1 bytes").arg(done);
        if (total && *total > 0) {
            const int percent = static_cast<int>(done * 100 / *total);
            progress.setMaximum(100);
            progress.setValue(percent);
            text = QStringLiteral("%1 of %2 bytes (%3%)").arg(done).arg(*total).arg(percent);
        }
        progress.setLabelText(text);
        // Lets the dialog repaint; typed input waits until the download is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    const updater::UpdateOutcome outcome = updater::install_update(
        offer, log_,
        [this, &progress] {
            progress.hide();
            dialogs_->info(updater::UPDATE_RESTART_TITLE, updater::UPDATE_RESTART_TEXT);
        },
        on_progress);
    progress.hide();
    if (outcome == updater::UpdateOutcome::Restart) {
        // The update script waits for this process to end: leave without the close sequence.
        closed_ = true;
        deleteLater();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
}

}  // namespace copier::app
