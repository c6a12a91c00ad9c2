/*
 * Shows the copy engine's state in a window and passes the user's input to it. Field edits and
 * engine buttons send the whole form as one Settings; the engine answers with batches, which
 * take_batch draws on the UI thread after a queued wake. The constructor depends on its order:
 * engine, dialogs, widgets, field values, edit signals, wake, start. Calls from the engine's and
 * the updater's threads are posted to qApp and check there that the window still exists. Closing
 * hands over the last field values, and closed_ stops later edits.
 */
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
#include "app/log_console.h"
#include "app/log_pump.h"
#include "app/safe_action.h"
#include "core/appdata.h"
#include "core/thread_guard.h"
#include "update/updater.h"

namespace copier::app {

using engine::APP_NAME;
using engine::APP_VERSION;
using engine::Settings;

namespace {

std::string field_text(const QLineEdit* entry) {
    return entry->text().toStdString();
}

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Kept outside the window because closing destroys it: _on_close sets this when the engine reports
// a terminal call still running, and it can be read after the window is gone.
std::atomic<bool> left_running{false};

}  // namespace

bool terminal_call_left_running() {
    return left_running.load();
}

SafeSlaveApp::SafeSlaveApp(engine::AppPaths paths, SafeSlaveAppOptions options)
    : QWidget(nullptr), paths_(std::move(paths)), options_(std::move(options)) {
    log_q_ = std::make_shared<logging::LogQueue>();

    engine::EngineOptions engine_options;
    engine_options.paths = paths_;
    engine_options.env = options_.env;
    engine_options.log_queue = log_q_;
    engine_options.profile = options_.profile;
    engine_options.data_root = appdata::get_base_root();
    engine_ = std::make_unique<engine::CopyEngine>(std::move(engine_options));

    auto message_boxes = std::make_shared<MessageBoxDialogs>(this);
    // Has to be set before build_widgets, since the button wrappers and the rules views are given
    // copies of this pointer and would not see a later change.
    dialogs_ = options_.dialogs ? options_.dialogs : message_boxes;
    _install_crash_hooks(engine_->logger(), dialogs_);

    // Computer PC1 and profile demo add " | PC1 | demo" to the app name. Without COMPUTERNAME the
    // first bar stays with nothing behind it; an empty profile adds nothing.
    QString title = QStringLiteral("%1 | %2").arg(
        qtext(APP_NAME), qtext(options_.env("COMPUTERNAME").value_or(std::string())));
    if (!options_.profile.empty()) title += QStringLiteral(" | %1").arg(qtext(options_.profile));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);

    build_widgets();
    size_main_window(this, ui_);
    // The fields are filled before bind_field_edits connects them; the other way round, a setText
    // would send the engine a form that is only partly loaded.
    settings_to_fields(engine_->initial_settings());
    bind_field_edits();

    // The engine thread only posts; the batch is taken when the UI loop gets to it. The flag,
    // not a QPointer, says whether the window is still there: the wake runs on the engine's
    // thread, and a QPointer belongs to the UI thread.
    engine_->view().set_wake([alive = alive_, window = this] {
        QMetaObject::invokeMethod(
            qApp,
            [alive, window] {
                // This test and the destructor that clears the flag both run on the UI thread, so
                // the window cannot vanish between the test and the call.
                if (*alive) window->take_batch();
            },
            Qt::QueuedConnection);
    });
    if (options_.check_updates) start_update_check();
    pump_log_queue(this, console_, log_q_);
    engine_->start();
    take_batch();
}

SafeSlaveApp::~SafeSlaveApp() {
    *alive_ = false;
    // An applied update deletes the window without a close event.
    _on_close();
    // Destroying a joinable std::thread ends the process, and joining could hang, as the download
    // thread may itself be waiting for the UI thread in before_restart.
    if (update_download_.joinable()) update_download_.detach();
}

// ---------------------------------------------------------------------------------------------
// Window

void SafeSlaveApp::build_widgets() {
    apply_look(this);
    build_main_window_ui(this, ui_);
    // Every live line is one line of text in one font. Without this the view measures all 200
    // rows again at each scroll to the end.
    ui_.live_list->setUniformItemSizes(true);
    console_ = new LogConsole(nullptr, CONSOLE_MAX_LINES);
    ui_.console_slot->addWidget(console_);
    // The Execution switch redraws the chips on every change, the settings load included.
    connect(ui_.execution_enabled, &QCheckBox::toggled, this, [this] { render_chips(); });
    bind_buttons();
    rules_views_ = attach_rules_views(this, ui_, *engine_, dialogs_);
}

void SafeSlaveApp::bind_buttons() {
    auto bind = [this](QPushButton* button, std::function<void()> action) {
        auto wrapped = _safe(std::move(action), engine_->logger(), dialogs_);
        connect(button, &QPushButton::clicked, this, [wrapped] { wrapped(); });
    };
    // Each press goes to the engine behind the fields as they are now.
    auto press = [this, bind](QPushButton* button, void (engine::CopyEngine::*command)()) {
        bind(button, [this, command] {
            send_fields();
            (engine_.get()->*command)();
        });
    };
    bind(ui_.browse, [this] { browse_terminal(); });
    press(ui_.check, &engine::CopyEngine::check_mt5);
    press(ui_.detect_symbols, &engine::CopyEngine::detect_symbols);
    press(ui_.connect_mt5, &engine::CopyEngine::connect_mt5);
    press(ui_.connect_hub, &engine::CopyEngine::connect_hub);
    press(ui_.stop_hub, &engine::CopyEngine::stop_hub);
    press(ui_.reset_mapping, &engine::CopyEngine::reset_mapping);
    bind(ui_.clear_logs, [this] { _clear_logs(*console_); });
    bind(ui_.apply_level, [this] {
        _apply_log_level(*console_, ui_.console_level->currentText().toStdString(),
                         *engine_->logger());
    });
    bind(ui_.clear_console, [this] { _clear_logs(*console_); });
}

// An edit sends the whole form as typed, so a half-typed multiplier such as "0." goes out as that
// text. setText fires textChanged too, which is how a path from browse_terminal reaches the
// engine.
void SafeSlaveApp::bind_field_edits() {
    for (QLineEdit* entry :
         {ui_.terminal_path, ui_.expected_login, ui_.hub_host, ui_.hub_port, ui_.hub_account_key,
          ui_.multiplier, ui_.magic, ui_.sym_prefix, ui_.sym_suffix, ui_.fixed_lot}) {
        connect(entry, &QLineEdit::textChanged, this, [this] { send_fields(); });
    }
    for (QCheckBox* box : {ui_.fixed_lot_enabled, ui_.execution_enabled})
        connect(box, &QCheckBox::toggled, this, [this] { send_fields(); });
    connect(ui_.hub_mode, &QComboBox::currentTextChanged, this, [this] { send_fields(); });
}

void SafeSlaveApp::send_fields() {
    // The close has already given the engine its final settings, so an edit arriving later is
    // dropped.
    if (closed_) return;
    engine_->update_settings(settings_from_fields());
}

// Numbers stay text here. The result starts from a default Settings, so a member added there but
// not read here would fall back to its default at the next edit.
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
    // A drop-down that is not editable ignores setCurrentText for a text it does not list. Without
    // the added item the old choice would stay, and settings_from_fields would send that in place
    // of the loaded mode.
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
    // toggled fires only when setChecked changes the box, so the chips are drawn here for the case
    // where it already had the loaded value.
    render_chips();
}

// MT5 and HUB follow the last state taken from the engine, while EXEC follows the check box
// itself, so a click shows before the engine has answered.
void SafeSlaveApp::render_chips() {
    try {
        const bool exec = ui_.execution_enabled && ui_.execution_enabled->isChecked();
        const struct {
            QLabel* chip;
            bool on;
            const char* on_text;
            const char* off_text;
        } chips[] = {{ui_.chip_mt5, shown_state_.connected_mt5, "MT5: ON", "MT5: OFF"},
                     {ui_.chip_hub, shown_state_.hub_connected, "HUB: ON", "HUB: OFF"},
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

void SafeSlaveApp::browse_terminal() {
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

// ---------------------------------------------------------------------------------------------
// Batches from the engine

void SafeSlaveApp::take_batch() {
    try {
        engine::ViewBatch batch = engine_->view().take();
        ++batches_shown_;
        show_state(batch.state);
        show_rules_batch(rules_views_, batch);
        if (!batch.live_lines.empty()) show_live_lines(batch.live_lines);
        // Notices come last because a box can run an event loop of its own, in which another
        // take_batch may start; by then the rest of this batch is drawn.
        if (!batch.notices.empty()) show_notices(std::move(batch.notices));
    } catch (...) {
        report_ui_callback_failure(std::current_exception());
    }
}

void SafeSlaveApp::show_state(const engine::EngineState& state) {
    // Before the first batch shown_state_ holds only its initial value; without state_shown_once_
    // a first state equal to that would never be drawn.
    if (state_shown_once_ && state == shown_state_) return;
    state_shown_once_ = true;
    shown_state_ = state;
    show_value(ui_.status,
               QStringLiteral("MT5: %1 | HUB: %2 | Mapping: %3")
                   .arg(QLatin1String(state.connected_mt5 ? "connected" : "disconnected"),
                        QLatin1String(state.hub_connected ? "connected" : "disconnected"))
                   .arg(state.mapping_size));
    const QString autotrading = qtext(state.autotrading);
    show_value(ui_.autotrading, autotrading, autotrading_spoken(autotrading));
    render_chips();
}

void SafeSlaveApp::show_live_lines(const std::vector<std::string>& lines) {
    // The list shows the newest lines, oldest first, at most the live buffer's length.
    const int keep = static_cast<int>(engine::LiveEvents::DEFAULT_MAX);
    QStringList rows;
    rows.reserve(static_cast<int>(lines.size()));
    for (const std::string& line : lines) rows.append(qtext(line));
    // With keep at 200, a batch of 250 lines empties the list and adds only those from index 50
    // on. A batch of 30 on top of 190 rows makes 220, and the 20 oldest are removed below.
    if (rows.size() >= keep) {
        ui_.live_list->clear();
        rows = rows.mid(rows.size() - keep);
    }
    ui_.live_list->addItems(rows);
    const int excess = ui_.live_list->count() - keep;
    if (excess > 0) ui_.live_list->model()->removeRows(0, excess);
    ui_.live_list->scrollToBottom();
}

void SafeSlaveApp::show_notices(std::vector<engine::Notice> notices) {
    // A batch that arrives while a box is open calls this again from inside the loop below; its
    // notices only join the queue, so they are shown in order.
    for (engine::Notice& n : notices) waiting_notices_.push_back(std::move(n));
    if (showing_notice_) return;  // the box that is open shows them after it
    showing_notice_ = true;
    while (!waiting_notices_.empty()) {
        // Copied and erased before it is shown: a nested call may push to the vector, which can
        // move its elements and leave a reference to the front dangling.
        const engine::Notice n = waiting_notices_.front();
        waiting_notices_.erase(waiting_notices_.begin());
        try {
            switch (n.kind) {
                case engine::Notice::Kind::Error:
                    dialogs_->error(n.title, n.text);
                    break;
                case engine::Notice::Kind::Warning:
                    dialogs_->warning(n.title, n.text);
                    break;
                case engine::Notice::Kind::Info:
                    dialogs_->info(n.title, n.text);
                    break;
            }
        } catch (...) {
            // A notice that cannot be shown costs only itself.
        }
    }
    showing_notice_ = false;
}

// ---------------------------------------------------------------------------------------------
// Close

void SafeSlaveApp::closeEvent(QCloseEvent* event) {
    _on_close();
    event->accept();  // WA_DeleteOnClose destroys the window; the UI loop then ends
}

std::optional<engine::CloseOutcome> SafeSlaveApp::_on_close() {
    // closeEvent and the destructor both come here; the first call closes the engine, the second
    // gets nullopt. closed_ is set ahead of the close, so send_fields is silent from then on.
    if (closed_) return std::nullopt;
    closed_ = true;
    // The fields as they are now are what the close saves, also when edits of them still wait
    // behind a busy engine (the close drops those).
    const engine::CloseOutcome outcome =
        engine_->close(engine::CLOSE_TERMINAL_WAIT, settings_from_fields());
    if (outcome.terminal_call_left_running) left_running.store(true);
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Update check

void SafeSlaveApp::start_update_check() {
    // The updater thread only carries this pointer along; it is tested in the queued call on the
    // UI thread, the thread that destroys the window.
    QPointer<SafeSlaveApp> self(this);
    updater::_maybe_check_updates_async(paths_.settings_path, std::string(APP_VERSION),
                                        engine_->logger(),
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
    // Assigning over a joinable std::thread calls std::terminate, so this test has to come before
    // the assignment to update_download_ below.
    if (update_download_.joinable()) return;  // one download at a time
    if (!dialogs_->yes_no(updater::UPDATE_PROMPT_TITLE, updater::update_prompt_text(offer.version)))
        return;

    // The download runs on a thread of its own; the window and the copying go on meanwhile.
    auto* progress = new QProgressDialog(QStringLiteral("Downloading %1…").arg(qtext(offer.version)),
                                         QString(), 0, 0, this);
    progress->setWindowTitle(QString::fromUtf8(updater::UPDATE_RESTART_TITLE));
    progress->setWindowModality(Qt::NonModal);
    progress->setMinimumDuration(0);
    progress->setCancelButton(nullptr);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
    // The box deletes itself when closed, and this pointer then turns null; the download goes on
    // without it.
    QPointer<QProgressDialog> shown(progress);
    QPointer<SafeSlaveApp> self(this);

    auto on_progress = [shown](std::uint64_t done, std::optional<std::uint64_t> total) {
        QMetaObject::invokeMethod(
            qApp,
            [shown, done, total] {
                if (!shown) return;
                QString text = QStringLiteral("%1 bytes").arg(done);
                // The box starts with the range 0 to 0, which Qt draws as a busy bar, and keeps it
                // while the total is unknown or 0. With 1500000 of 6000000 bytes done, 150000000 /
                // 6000000 gives 25 percent.
                if (total && *total > 0) {
                    const int percent = static_cast<int>(done * 100 / *total);
                    shown->setMaximum(100);
                    shown->setValue(percent);
                    text = QStringLiteral("%1 of %2 bytes (%3%)").arg(done).arg(*total).arg(percent);
                }
                shown->setLabelText(text);
            },
            Qt::QueuedConnection);
    };
    // Shown on the UI thread; the download thread waits for the box to be closed.
    auto before_restart = [self, shown] {
        // A blocking queued call made from the UI thread would deadlock, so this must run on
        // another thread. With the window gone the message is skipped, but the waiting thread is
        // still released.
        QMetaObject::invokeMethod(
            qApp,
            [self, shown] {
                if (shown) shown->close();
                if (self) {
                    self->dialogs_->info(updater::UPDATE_RESTART_TITLE,
                                         updater::UPDATE_RESTART_TEXT);
                }
            },
            Qt::BlockingQueuedConnection);
    };
    // Copied out because the download thread can outlive the window and with it engine_.
    logging::LoggerPtr log = engine_->logger();
    // The new build waits for this process to let the data folder go, in the same profile.
    updater::InstallOptions install;
    // Profile demo gives --after-update --profile demo, each as an argument of its own; an empty
    // profile leaves only the first.
    install.apply.restart_arguments = {"--after-update"};
    if (!options_.profile.empty()) {
        install.apply.restart_arguments.push_back("--profile");
        install.apply.restart_arguments.push_back(options_.profile);
    }
    // The captures are copies and leave out this, so the thread can go on after the destructor has
    // detached it.
    update_download_ = std::thread([offer, log, on_progress, before_restart, self, shown, install] {
        threads::run_guarded("updater", [&] {
            const updater::UpdateOutcome outcome =
                updater::install_update(offer, log, before_restart, on_progress, install);
            QMetaObject::invokeMethod(
                qApp,
                [self, shown, outcome] {
                    if (shown) shown->close();
                    if (!self || outcome != updater::UpdateOutcome::Restart) return;
                    // The update script waits for this process to end.
                    self->deleteLater();
                    // The timer's context is qApp and not the window, so it can still fire once
                    // deleteLater has destroyed the window, whose destructor closes the engine.
                    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                },
                Qt::QueuedConnection);
        });
    });
}

}  // namespace copier::app
