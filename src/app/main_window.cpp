/*
 * Shows the copier's settings, state and notices in one window and turns edits and clicks into
 * engine commands. Edits go through check_fields(), which decides what counts as accepted, and
 * then send_fields(), which hands the engine a full Settings object. News comes back as batches:
 * the engine's wake posts to the UI loop, where take_batch() copies the state to shown_state_,
 * from which the chips and the status line are drawn. Risky volumes are held back through
 * accepted_ and confirmed_risky_ until the trader agrees. The widgets are built first, then
 * filled, then connected, and the engine starts after that. Both closeEvent() and the destructor
 * close the runtime through on_close().
 */
#include "app/main_window.h"

#include <atomic>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/crash_handlers.h"
#include "app/dialogs.h"
#include "app/history_ui.h"
#include "app/live_list_model.h"
#include "app/log_console.h"
#include "app/log_pump.h"
#include "app/safe_action.h"
#include "core/appdata.h"
#include "core/thread_guard.h"
#include "engine/user_text.h"
#include "update/updater.h"

namespace copier::app {

using engine::APP_NAME;
using engine::APP_VERSION;
using engine::Settings;

namespace {

std::string field_text(const QLineEdit* entry) {
    return entry->text().toStdString();
}

// The size is passed along, so the view need not end in a zero byte.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The terminal's AutoTrading values, shown through the translation of the window.
[[maybe_unused]] constexpr const char* kAutotradingValues[] = {
    QT_TRANSLATE_NOOP("MainWindow", "Enabled"), QT_TRANSLATE_NOOP("MainWindow", "Disabled"),
    QT_TRANSLATE_NOOP("MainWindow", "Unknown")};

// The entries whose text is checked, and the blanks-trimmed ones.
struct CheckedEntry {
    Field field;
    // A pointer to member rather than a widget, so that the table can be constexpr; it is applied
    // to a live window as ui_.*entry.
    QLineEdit* MainWindowUi::*entry;
};
// Both field_problems() and check_fields() walk this table, so an entry added here is reported and
// marked with no other change, and problems come out in this order.
constexpr CheckedEntry kChecked[] = {
    {Field::Multiplier, &MainWindowUi::multiplier},
    {Field::FixedLot, &MainWindowUi::fixed_lot},
    {Field::Magic, &MainWindowUi::magic},
    {Field::HubPort, &MainWindowUi::hub_port},
    {Field::ExpectedLogin, &MainWindowUi::expected_login},
    {Field::HubHost, &MainWindowUi::hub_host},
};

// Starts a runtime that does not lock the data folder, for the constructor that is given paths
// alone. The log queue is made here so that the window's console has one to read from.
std::unique_ptr<runtime::Runtime> start_unlocked(const engine::AppPaths& paths,
                                                 const MainWindowOptions& options) {
    runtime::StartOptions start;
    start.paths = paths;
    start.lock_data_folder = false;
    start.profile = options.profile;
    start.env = options.env;
    start.log_queue = std::make_shared<logging::LogQueue>();
    return runtime::Runtime::start(std::move(start));
}

}  // namespace

// The options are copied, not moved, into the second argument: the order in which the two
// arguments are evaluated is not fixed, and start_unlocked() reads the same object.
MainWindow::MainWindow(engine::AppPaths paths, MainWindowOptions options)
    : MainWindow(start_unlocked(paths, options), options) {}

// Members are initialised in the order the class declares them, whatever the order written here.
// paths_ must come before runtime_, because it is read through the parameter that runtime_ then
// empties, and engine_ must come after runtime_.
MainWindow::MainWindow(std::unique_ptr<runtime::Runtime> runtime, MainWindowOptions options)
    : QWidget(nullptr),
      paths_(runtime->engine().paths()),
      options_(std::move(options)),
      runtime_(std::move(runtime)),
      engine_(&runtime_->engine()) {
    log_q_ = runtime_->log_queue();
    // A runtime may come without a queue; an empty one lets pump_log_queue() be set up the same
    // way in both cases.
    if (!log_q_) log_q_ = std::make_shared<logging::LogQueue>();

    auto message_boxes = std::make_shared<MessageBoxDialogs>(this);
    dialogs_ = options_.dialogs ? options_.dialogs : message_boxes;
    // Needs the logger and dialogs_, so it comes after both, and before the widgets so that the
    // hooks are in place while those are built.
    install_crash_hooks(engine_->logger(), dialogs_);

    // Both values are filled in one pass, so a computer name holding "%2" would stay as it is.
    // With the variable not set, the part after the bar is empty.
    QString title = QStringLiteral("%1 | %2").arg(
        qtext(APP_NAME), qtext(options_.env("COMPUTERNAME").value_or(std::string())));
    if (!options_.profile.empty()) title += QStringLiteral(" | %1").arg(qtext(options_.profile));
    setWindowTitle(title);
    // An accepted close deletes the window, so it has to be created with new, not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);

    build_widgets();
    history_ui_ = std::make_unique<HistoryUi>(this, ui_.tabs, ui_.execution_enabled,
                                              runtime_->history(), paths_);
    size_main_window(this, ui_);
    // Loaded before bind_field_edits() connects the entries. The other way round, each setText()
    // here would send the engine a Settings object that is still half filled.
    settings_to_fields(engine_->initial_settings());
    bind_field_edits();

    // The engine thread only posts; the batch is taken when the UI loop gets to it. The flag,
    // not a QPointer, says whether the window is still there: the wake runs on the engine's
    // thread, and a QPointer belongs to the UI thread.
    engine_->view().set_wake([alive = alive_, window = this] {
        // The call is posted to qApp, not to the window, which may be gone by then. The flag is
        // tested on the UI thread, where the destructor clears it, so the window cannot go between
        // the test and the call.
        QMetaObject::invokeMethod(
            qApp,
            [alive, window] {
                if (*alive) window->take_batch();
            },
            Qt::QueuedConnection);
    });
    if (options_.check_updates) start_update_check();
    pump_log_queue(this, console_, log_q_);
    engine_->start();
    // Draws the first state without waiting for a wake. show_state() draws it even if it equals a
    // default EngineState, because state_shown_once_ is still false.
    take_batch();
}

// The flag is cleared first: wakes still queued in the UI loop then do nothing once the window is
// gone.
MainWindow::~MainWindow() {
    *alive_ = false;
    // An applied update deletes the window without a close event.
    on_close();
    // Destroying a joinable std::thread ends the process, so a download thread is let go here. It
    // works on captured copies, not on members of the window.
    if (update_download_.joinable()) update_download_.detach();
}

// ---------------------------------------------------------------------------------------------
// Window

void MainWindow::build_widgets() {
    // The order matters from here on: build_main_window_ui() fills ui_, and the model, the
    // console, the connections and the rules views all use its pointers.
    apply_look(this);
    build_main_window_ui(this, ui_);
    live_model_ = new LiveListModel(this);
    ui_.live_list->setModel(live_model_);
    // Made without a parent; addWidget() gives it one, which then owns it.
    console_ = new LogConsole(nullptr, CONSOLE_MAX_LINES);
    ui_.console_slot->addWidget(console_);
    // The Execution switch redraws the chips on every change, the settings load included.
    connect(ui_.execution_enabled, &QCheckBox::toggled, this, [this] { render_chips(); });
    // Ticks once a second to redraw from shown_state_, so the seconds in RETRYING go down without
    // a new batch. show_state() starts and stops it.
    retry_clock_ = new QTimer(this);
    retry_clock_->setInterval(1000);
    connect(retry_clock_, &QTimer::timeout, this, [this] {
        // Qt does not support an exception passing from a slot through its event loop, so the
        // slots here that are not wrapped by safe() and can fail catch their own.
        try {
            render_chips();
            render_status_line();
        } catch (...) {
        }
    });
    bind_buttons();
    rules_views_ = attach_rules_views(this, ui_, *engine_, dialogs_);
}

void MainWindow::bind_buttons() {
    // Routes a click through safe() with the logger and the dialogs. The wrapped action is copied
    // into the connection, so it lives as long as the connection does.
    auto bind = [this](QPushButton* button, std::function<void()> action) {
        auto wrapped = safe(std::move(action), engine_->logger(), dialogs_);
        connect(button, &QPushButton::clicked, this, [wrapped] { wrapped(); });
    };
    // Each press goes to the engine behind the fields as they are now.
    auto press = [this, bind](QPushButton* button, void (engine::CopyEngine::*command)()) {
        bind(button, [this, command] {
            send_fields();
            (engine_->*command)();
        });
    };
    // No send_fields() is needed: a chosen path is put into the entry, whose textChanged handler
    // checks and sends the fields.
    bind(ui_.browse, [this] { browse_terminal(); });
    press(ui_.check, &engine::CopyEngine::check_mt5);
    press(ui_.detect_symbols, &engine::CopyEngine::detect_symbols);
    press(ui_.connect_mt5, &engine::CopyEngine::connect_mt5);
    // Not bound with press(), because the entries are trimmed and a risky volume is confirmed
    // first. If the trader says no, connect_hub() is not called.
    bind(ui_.connect_hub, [this] {
        // A field that is not valid is the engine's to refuse, naming it.
        if (!ready_to_connect_hub()) return;
        send_fields();
        engine_->connect_hub();
    });
    press(ui_.stop_hub, &engine::CopyEngine::stop_hub);
    bind(ui_.reset_mapping, [this] {
        // Asked before anything is sent, so a "no" leaves both the engine's settings and the
        // mapping alone.
        if (!confirm_reset_mapping()) return;
        send_fields();
        engine_->reset_mapping();
    });
    bind(ui_.clear_logs, [this] { clear_logs(*console_); });
    bind(ui_.apply_level, [this] {
        apply_log_level(*console_, ui_.console_level->currentText().toStdString(),
                        *engine_->logger());
    });
    bind(ui_.clear_console, [this] { clear_logs(*console_); });
    // The level re-filters the console at once; Apply does the same.
    connect(ui_.console_level, &QComboBox::currentTextChanged, this, [this](const QString& level) {
        try {
            apply_log_level(*console_, level.toStdString(), *engine_->logger());
        } catch (...) {
        }
    });
    connect(ui_.console_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        try {
            console_->set_filter(text);
        } catch (...) {
        }
    });
    bind(ui_.open_log_folder, [this] {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(paths_.log_path.parent_path().string())));
    });
}

void MainWindow::bind_field_edits() {
    for (QLineEdit* entry :
         {ui_.terminal_path, ui_.expected_login, ui_.hub_host, ui_.hub_port, ui_.hub_account_key,
          ui_.multiplier, ui_.magic, ui_.sym_prefix, ui_.sym_suffix, ui_.fixed_lot}) {
        connect(entry, &QLineEdit::textChanged, this, [this] {
            // The check has to come first, because it updates accepted_, which send_fields() reads
            // through settings_for_engine(). If "1" is accepted and the trader types "2", sending
            // first would find "2" different from "1" and send the old "1" again.
            check_fields();
            send_fields();
        });
    }
    // Blanks around these go when the field is left; "host:port" typed into Host is split.
    for (QLineEdit* entry : {ui_.sym_prefix, ui_.sym_suffix, ui_.hub_host, ui_.expected_login})
        connect(entry, &QLineEdit::editingFinished, this, [this, entry] { trim_and_split(entry); });
    // A risky multiplier or fixed lot is confirmed when the field is left.
    for (QLineEdit* entry : {ui_.multiplier, ui_.fixed_lot}) {
        // textChanged has already sent the fields, with the risky value held back. Confirming
        // changes accepted_ but not the text, so no further textChanged comes and the confirmed
        // value has to be sent here.
        connect(entry, &QLineEdit::editingFinished, this, [this] {
            try {
                if (confirm_risky_values()) send_fields();
            } catch (...) {
            }
        });
    }
    // Ticking the fixed lot asks nothing by itself. A risky lot not yet confirmed stays held back
    // by settings_for_engine() until the entry is left or the hub is connected.
    for (QCheckBox* box : {ui_.fixed_lot_enabled, ui_.execution_enabled})
        connect(box, &QCheckBox::toggled, this, [this] { send_fields(); });
    connect(ui_.hub_mode, &QComboBox::currentTextChanged, this, [this] { send_fields(); });
}

void MainWindow::send_fields() {
    // Widgets can still emit changes after the runtime has closed; those are dropped here.
    if (runtime_->closed()) return;
    // The whole set goes each time, not just the field that changed, so the engine gets values
    // that were read together.
    engine_->update_settings(settings_for_engine());
}

// Gives the problems in table order, and an empty list when there are none. It changes no marks;
// check_fields() does that, and marks a wrong fixed lot even while it is not forced.
std::vector<std::pair<Field, QString>> MainWindow::field_problems() const {
    std::vector<std::pair<Field, QString>> problems;
    for (const CheckedEntry& c : kChecked) {
        // The fixed lot matters only when it is forced.
        if (c.field == Field::FixedLot && !ui_.fixed_lot_enabled->isChecked()) continue;
        if (std::optional<QString> why = field_problem(c.field, (ui_.*c.entry)->text()))
            problems.emplace_back(c.field, *why);
    }
    return problems;
}

void MainWindow::check_fields() {
    for (const CheckedEntry& c : kChecked) {
        QLineEdit* entry = ui_.*c.entry;
        const std::optional<QString> why = field_problem(c.field, entry->text());
        // Also called with an empty reason when the text is fine, so that a mark from an earlier
        // text does not stay.
        mark_field(entry, why.value_or(QString()));
        if (c.field != Field::Multiplier && c.field != Field::FixedLot) continue;
        const std::optional<double> risky = risky_value(c.field, entry->text());
        const auto confirmed = confirmed_risky_.find(c.field);
        // accepted_ follows the text as long as it is not risky or is the text last confirmed. If
        // "5" is fine and "50" is risky, typing "50" moves accepted_ to "5" at the first key and
        // leaves it there at the second, until the trader agrees.
        if (!risky ||
            (confirmed != confirmed_risky_.end() && confirmed->second == entry->text().trimmed()))
            accepted_[c.field] = entry->text();
    }
}

Settings MainWindow::settings_for_engine() const {
    Settings s = settings_from_fields();
    // Held back until confirmed: a risky volume (a value not valid goes as it is, and the
    // engine refuses what needs it).
    const auto held = [this](Field field, const QLineEdit* entry, std::string& value) {
        const auto last = accepted_.find(field);
        // With no accepted text stored, or with the same text in the entry, the value goes as
        // typed. With "50" in the entry and "1" accepted, the engine gets "1".
        if (last != accepted_.end() && last->second != entry->text())
            value = last->second.toStdString();
    };
    held(Field::Multiplier, ui_.multiplier, s.multiplier);
    held(Field::FixedLot, ui_.fixed_lot, s.fixed_lot);
    return s;
}

void MainWindow::trim_and_split(QLineEdit* entry) {
    try {
        const QString trimmed = entry->text().trimmed();
        if (entry == ui_.hub_host) {
            // A text such as "myhost:9000" becomes "myhost" in Host and "9000" in Port. Each
            // setText() that changes an entry fires textChanged, so the new values are checked and
            // sent without a call here.
            if (std::optional<HostAndPort> parts = split_host_port(trimmed)) {
                ui_.hub_host->setText(parts->host);
                ui_.hub_port->setText(parts->port);
                return;
            }
        }
        // Compared first, because setText() clears the undo history and moves the cursor even when
        // the text is the same.
        if (trimmed != entry->text()) entry->setText(trimmed);
    } catch (...) {
    }
}

// Does the work of editingFinished once more, since a button can be pressed by keyboard or
// shortcut while an entry is still being edited. It returns false only when the trader turns down
// a risky volume; a field that is not valid does not stop it.
bool MainWindow::ready_to_connect_hub() {
    for (QLineEdit* entry : {ui_.sym_prefix, ui_.sym_suffix, ui_.hub_host, ui_.expected_login})
        trim_and_split(entry);
    // Comes after the trimming, so the marks and accepted_ match the text that will be sent.
    check_fields();
    return confirm_risky_values();
}

// Asks about each risky volume in turn and returns true when none is left to ask about, also when
// nothing was risky. Callers send or connect only on true.
bool MainWindow::confirm_risky_values() {
    for (Field field : {Field::Multiplier, Field::FixedLot}) {
        if (field == Field::FixedLot && !ui_.fixed_lot_enabled->isChecked()) continue;
        QLineEdit* entry = field == Field::Multiplier ? ui_.multiplier : ui_.fixed_lot;
        const QString text = entry->text().trimmed();
        const std::optional<double> risky = risky_value(field, text);
        if (!risky) continue;
        const auto confirmed = confirmed_risky_.find(field);
        // One confirmed text is kept per field. After "50" is confirmed, leaving the entry again
        // does not ask; after "60" is confirmed too, going back to "50" asks anew.
        if (confirmed != confirmed_risky_.end() && confirmed->second == text) continue;
        const QString question =
            field == Field::Multiplier
                ? QCoreApplication::translate(
                      "SafeSlaveApp",
                      "A multiplier of %1 opens each copy %1 times as large as the master's "
                      "trade. Use it?")
                      .arg(text)
                : QCoreApplication::translate(
                      "SafeSlaveApp", "A fixed lot of %1 opens every copy with %1 lots. Use it?")
                      .arg(text);
        if (!dialogs_->yes_no(
                QCoreApplication::translate("SafeSlaveApp", "Large volume").toStdString(),
                question.toStdString())) {
            // Back to the value the engine has.
            const auto last = accepted_.find(field);
            // This setText() fires textChanged, so the fields are checked and sent again with the
            // restored value.
            if (last != accepted_.end()) entry->setText(last->second);
            // The first "no" ends the round: after a refused multiplier the fixed lot is not asked
            // about.
            return false;
        }
        // Kept trimmed, as the comparisons with it are made on trimmed text, so blanks added
        // around a confirmed number do not bring the question back.
        confirmed_risky_[field] = text;
        // Kept as typed, blanks included, because settings_for_engine() compares it with the
        // untrimmed text. A trimmed copy would look like a different value there and stay in
        // force.
        accepted_[field] = entry->text();
    }
    return true;
}

bool MainWindow::confirm_reset_mapping() {
    // Asks the engine's view for its state rather than using shown_state_, which is only as new as
    // the last batch drawn.
    const std::size_t pairs = engine_->view().state().mapping_size;
    // An empty mapping has nothing to lose, so the reset goes ahead without a question.
    if (pairs == 0) return true;
    const QString text =
        QCoreApplication::translate(
            "SafeSlaveApp",
            "The mapping holds %1 master-to-copy pairs. After a reset, copies that are still "
            "open no longer get their master's CLOSE, MODIFY, BE or PARTIAL_CLOSE. Reset the "
            "mapping?")
            .arg(pairs);
    return dialogs_->yes_no(
        QCoreApplication::translate("SafeSlaveApp", "Reset mapping").toStdString(),
        text.toStdString());
}

Settings MainWindow::settings_from_fields() const {
    // Takes the entries as typed, with no trimming and no check. settings_for_engine() puts
    // held-back volumes on top of this; on_close() uses it as it is.
    Settings s;
    s.terminal_path = field_text(ui_.terminal_path);
    s.expected_login = field_text(ui_.expected_login);
    // The English value, whatever language the drop-down shows.
    const QVariant mode = ui_.hub_mode->currentData();
    // An item without data gives an invalid QVariant; its visible text is used instead.
    s.hub_mode = (mode.isValid() ? mode.toString() : ui_.hub_mode->currentText()).toStdString();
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

void MainWindow::settings_to_fields(const Settings& s) {
    ui_.terminal_path->setText(qtext(s.terminal_path));
    ui_.expected_login->setText(qtext(s.expected_login));
    // The drop-down takes no typed text, but a mode read from the file is shown as it is.
    const QString mode = qtext(s.hub_mode);
    // Looked up by the item's data, not by its text, which may be translated.
    int at = ui_.hub_mode->findData(mode);
    if (at < 0) {
        // The mode is both text and data, so settings_from_fields() gives back the same value. In
        // a list of two items the new one gets index 2, which is count() - 1 after adding.
        ui_.hub_mode->addItem(mode, mode);
        at = ui_.hub_mode->count() - 1;
    }
    ui_.hub_mode->setCurrentIndex(at);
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
    // What the file holds is what the engine has, risky or not: it is only marked.
    accepted_.clear();
    // With the accepted texts equal to the entries, settings_for_engine() has nothing to hold
    // back, so a risky value from the file stays in force until it is edited.
    accepted_[Field::Multiplier] = ui_.multiplier->text();
    accepted_[Field::FixedLot] = ui_.fixed_lot->text();
    check_fields();
    // setChecked() emits toggled only on a change. When the box already had the loaded value, this
    // call is what draws the chips.
    render_chips();
}

namespace {

// Whole seconds until `at`, at least 1 while it is ahead.
long long seconds_until(std::chrono::steady_clock::time_point at) {
    // Measured on the steady clock, so a change of the system time does not make the countdown
    // jump.
    const auto left = at - std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    // Rounds up: 1 ms gives (1 + 999) / 1000 = 1, 1000 ms gives 1 and 1001 ms gives 2. A time
    // already past gives 0, not a negative number.
    return ms <= 0 ? 0 : (ms + 999) / 1000;
}

QString hub_state_text(const engine::EngineState& state) {
    using engine::HubSessionState;
    // There is no default case, so that a compiler can warn when a new state has no text. The
    // RETRYING text is worked out at the moment of the call, which is why drawing it again moves
    // the countdown.
    switch (state.hub_session) {
        case HubSessionState::Off:
            return QCoreApplication::translate("SafeSlaveApp", "OFF");
        case HubSessionState::Connecting:
            return QCoreApplication::translate("SafeSlaveApp", "CONNECTING");
        case HubSessionState::Authenticating:
            return QCoreApplication::translate("SafeSlaveApp", "AUTHENTICATING");
        case HubSessionState::Copying:
            return QCoreApplication::translate("SafeSlaveApp", "COPYING");
        case HubSessionState::Retrying:
            return QCoreApplication::translate("SafeSlaveApp", "RETRYING in %1 s")
                .arg(seconds_until(state.hub_retry_at));
        case HubSessionState::Rejected:
            return QCoreApplication::translate("SafeSlaveApp", "REJECTED");
    }
    // Reached only by a value outside the enumerators; the caller then shows its caption with
    // nothing after it.
    return {};
}

QString mt5_state_text(engine::Mt5State state) {
    switch (state) {
        case engine::Mt5State::Off:
            return QCoreApplication::translate("SafeSlaveApp", "OFF");
        case engine::Mt5State::Connected:
            return QCoreApplication::translate("SafeSlaveApp", "CONNECTED");
        case engine::Mt5State::TradingDisabled:
            return QCoreApplication::translate("SafeSlaveApp", "TRADING DISABLED");
    }
    return {};
}

// The hub's reason as the trader reads it: a refusal's text is translated, a socket error is
// shown as the log has it.
QString hub_error_text(const engine::EngineState& state) {
    // translate() gives back its source text when it knows no translation, which is how a socket
    // error comes through unchanged.
    return QCoreApplication::translate("Notice", state.hub_last_error.c_str());
}

// Waiting is the look between the other two: a hub session still on its way, or a terminal that is
// connected with trading disabled.
enum class ChipLook { On, Off, Waiting };

void paint(QLabel* chip, ChipLook look) {
    if (look == ChipLook::Waiting) {
        paint_chip_waiting(chip);
    } else {
        paint_chip(chip, look == ChipLook::On);
    }
}

}  // namespace

// Draws from shown_state_ and the Execution box alone, so a toggle, a clock tick, a loaded file
// and a new state can all call it without a batch at hand.
void MainWindow::render_chips() {
    try {
        if (!ui_.chip_mt5 || !ui_.chip_hub || !ui_.chip_exec) return;  // not built yet
        // Read from the box, not from the engine's state, so the chip changes with the click even
        // while the engine is busy.
        const bool exec = ui_.execution_enabled && ui_.execution_enabled->isChecked();
        using engine::HubSessionState;
        const engine::EngineState& st = shown_state_;

        show_value(
            ui_.chip_mt5,
            QCoreApplication::translate("SafeSlaveApp", "MT5: %1").arg(mt5_state_text(st.mt5)));
        paint(ui_.chip_mt5, st.mt5 == engine::Mt5State::Connected         ? ChipLook::On
                            : st.mt5 == engine::Mt5State::TradingDisabled ? ChipLook::Waiting
                                                                          : ChipLook::Off);

        show_value(ui_.chip_hub,
                   QCoreApplication::translate("SafeSlaveApp", "HUB: %1").arg(hub_state_text(st)));
        // Connecting, Authenticating and Retrying share the waiting look. Rejected is drawn like
        // Off, and the chip's text tells the two apart.
        const ChipLook hub_look =
            st.hub_session == HubSessionState::Copying ? ChipLook::On
            : st.hub_session == HubSessionState::Off || st.hub_session == HubSessionState::Rejected
                ? ChipLook::Off
                : ChipLook::Waiting;
        paint(ui_.chip_hub, hub_look);
        // Set on each draw, with an empty text when there is no error, so the reason for an
        // earlier failure does not linger.
        ui_.chip_hub->setToolTip(st.hub_last_error.empty() ? QString() : hub_error_text(st));

        show_value(ui_.chip_exec, exec ? QCoreApplication::translate("SafeSlaveApp", "EXEC: ON")
                                       : QCoreApplication::translate("SafeSlaveApp", "EXEC: OFF"));
        paint(ui_.chip_exec, exec ? ChipLook::On : ChipLook::Off);
        if (ui_.execution_enabled) {
            const QString box = exec ? QCoreApplication::translate("SafeSlaveApp", "Execution ON")
                                     : QCoreApplication::translate("SafeSlaveApp", "Execution OFF");
            ui_.execution_enabled->setText(box);
            ui_.execution_enabled->setAccessibleName(box);
        }

        // Signals a gate stopped or that failed, since start.
        const std::size_t missed = st.signals_not_copied + st.signals_failed;
        // Three stopped signals and two failed ones show as 5. Skipped signals are left out of
        // this number and appear in the tooltip only.
        show_value(ui_.not_copied,
                   QCoreApplication::translate("SafeSlaveApp", "Not copied: %1").arg(missed));
        ui_.not_copied->setToolTip(
            QCoreApplication::translate(
                "SafeSlaveApp",
                "Since start: %1 copied, %2 not copied (a gate stopped them), %3 failed, %4 "
                "skipped")
                .arg(st.signals_copied)
                .arg(st.signals_not_copied)
                .arg(st.signals_failed)
                .arg(st.signals_skipped));
    } catch (...) {
        // Drawing the chips never stops the caller.
    }
}

void MainWindow::render_status_line() {
    const engine::EngineState& st = shown_state_;
    // Catches nothing itself, unlike render_chips(); take_batch() and the retry clock catch for
    // it.
    QString hub = hub_state_text(st);
    // The reason follows the state in brackets, for example "RETRYING in 5 s (reason)".
    if (!st.hub_last_error.empty())
        hub = QCoreApplication::translate("SafeSlaveApp", "%1 (%2)").arg(hub, hub_error_text(st));
    show_value(ui_.status,
               QCoreApplication::translate("SafeSlaveApp", "MT5: %1 | HUB: %2 | Mapping: %3")
                   .arg(mt5_state_text(st.mt5), hub)
                   .arg(st.mapping_size));
    ui_.status->setToolTip(ui_.status->text());
}

void MainWindow::browse_terminal() {
    QString chosen;
    // A caller can supply its own chooser, and then no file dialog is opened.
    if (options_.choose_terminal_file) {
        chosen = options_.choose_terminal_file();
    } else {
        chosen = QFileDialog::getOpenFileName(
            this, QCoreApplication::translate("SafeSlaveApp", "Select terminal64.exe"), QString(),
            QStringLiteral("terminal64.exe (terminal64.exe);;EXE (*.exe)"));
    }
    // An empty result means the dialog was cancelled, and the path already in the entry stays.
    if (!chosen.isEmpty()) ui_.terminal_path->setText(chosen);
}

// ---------------------------------------------------------------------------------------------
// Batches from the engine

void MainWindow::take_batch() {
    try {
        engine::ViewBatch batch = engine_->view().take();
        ++batches_shown_;
        // The state goes first, so the chips and the status line are up to date before rows are
        // added or a notice opens a box.
        show_state(batch.state);
        history_ui_->take_batch(batch);
        show_rules_batch(rules_views_, batch);
        if (!batch.live_lines.empty() || !batch.signals.empty()) {
            // The list follows the newest row unless the user scrolled up to read.
            QScrollBar* bar = ui_.live_list->verticalScrollBar();
            // Read before the rows go in. At value 40 of maximum 40 the list is at its end; once
            // new rows have raised the maximum to 50, the same test would say the user had
            // scrolled up. A list too short to scroll has 0 and 0 and counts as at its end.
            const bool at_end = bar->value() >= bar->maximum();
            // Lines go in before the signals are applied, so apply_signals() works on a model that
            // already has the rows of this batch.
            if (!batch.live_lines.empty()) live_model_->add_lines(batch.live_lines);
            if (!batch.signals.empty()) live_model_->apply_signals(batch.signals);
            if (at_end) ui_.live_list->scrollToBottom();
        }
        // Comes last, because an open box can run the UI loop and bring in the next batch; by then
        // this one is fully drawn.
        if (!batch.notices.empty()) show_notices(std::move(batch.notices));
    } catch (...) {
        report_ui_callback_failure(std::current_exception());
    }
}

void MainWindow::show_state(const engine::EngineState& state) {
    // An unchanged state costs no redraw. The flag lets the first state through even when it
    // equals the initial shown_state_.
    if (state_shown_once_ && state == shown_state_) return;
    state_shown_once_ = true;
    // Has to be set before the two render calls, which take no argument and read it.
    shown_state_ = state;
    render_status_line();
    const QString autotrading =
        QCoreApplication::translate("MainWindow", state.autotrading.c_str());
    show_value(ui_.autotrading, autotrading, autotrading_spoken(autotrading));
    render_chips();
    // RETRYING counts down while it lasts.
    if (state.hub_session == engine::HubSessionState::Retrying) {
        // start() on a running timer begins its interval again, so batches arriving faster than
        // once a second would keep putting off the tick.
        if (!retry_clock_->isActive()) retry_clock_->start();
    } else {
        retry_clock_->stop();
    }
}

void MainWindow::show_notice_text(const engine::Notice& n) {
    // The engine writes its notices in English; the window shows them in its language. A text
    // built from a template is translated as the template, then filled.
    const std::string title = QCoreApplication::translate("Notice", n.title.c_str()).toStdString();
    QString text;
    if (!n.source.empty()) {
        // Filled in one pass by number: a value holding "%2" stays as it is, and a translation
        // may leave a value out or put the values in another order.
        text = qtext(engine::fill_text(
            QCoreApplication::translate("Notice", n.source.c_str()).toStdString(), n.args));
    } else {
        // A text with no translation comes back as it is, so the notice still appears, in English.
        text = QCoreApplication::translate("Notice", n.text.c_str());
    }
    // A press refused for the settings: each field by its caption, with why.
    for (const engine::SettingProblem& p : n.problems)
        text += QStringLiteral("\n• %1: %2").arg(field_caption(p.field), problem_text(p));
    switch (n.kind) {
        case engine::Notice::Kind::Error:
            dialogs_->error(title, text.toStdString());
            break;
        case engine::Notice::Kind::Warning:
            dialogs_->warning(title, text.toStdString());
            break;
        case engine::Notice::Kind::Info:
            dialogs_->info(title, text.toStdString());
            break;
    }
}

// An open box can run the UI loop, so another batch may call this again from inside it. Say A and
// B are queued and C arrives while A is open: the inner call only adds C and returns, and the
// outer loop then shows B and C in order.
void MainWindow::show_notices(std::vector<engine::Notice> notices) {
    for (engine::Notice& n : notices) waiting_notices_.push_back(std::move(n));
    if (showing_notice_) return;  // the box that is open shows them after it
    showing_notice_ = true;
    while (!waiting_notices_.empty()) {
        // Copied and taken off the list before the box opens. A call from inside the box adds to
        // this vector, which may move its elements and leave a reference to the front one
        // dangling.
        const engine::Notice n = waiting_notices_.front();
        waiting_notices_.erase(waiting_notices_.begin());
        try {
            show_notice_text(n);
        } catch (...) {
            // A notice that cannot be shown costs only itself.
        }
    }
    // The catch inside the loop lets control get here after a failed box. With the flag left set,
    // later notices would be queued and never shown.
    showing_notice_ = false;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    try {
        // The window's width, less room for a vertical bar: the viewport may not be laid out yet.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // With a width of 1000 and a bar of 17 pixels the pair is laid out for 983. The room is
        // taken off whether or not the bar shows, so the layout does not depend on it.
        reflow_settings_pair(ui_, event->size().width() - bar);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Close

void MainWindow::closeEvent(QCloseEvent* event) {
    // When the window is hidden instead, the close ends here: the runtime stays open and nothing
    // is asked.
    if (history_ui_->hide_instead_of_close()) return event->ignore();
    try {
        // What a close would drop: the trader decides, knowing how much.
        // Counted now: the published state lags behind a busy engine, which is when it matters.
        const bool closed = runtime_->closed();
        // A closed runtime counts as having nothing waiting, and its engine is not asked.
        const std::size_t frames = closed ? 0 : engine_->queued_frames();
        const std::size_t jobs = closed ? 0 : engine_->worker().queued();
        // Either kind of waiting work is enough to ask; with both at zero the window closes
        // without a question.
        if (frames > 0 || jobs > 0) {
            const QString text =
                QCoreApplication::translate(
                    "SafeSlaveApp",
                    "%1 trade events from the hub are not handled yet and %2 terminal orders "
                    "wait to be sent. Closing now drops them: they will not be copied. Close "
                    "anyway?")
                    .arg(frames)
                    .arg(jobs);
            if (!dialogs_->yes_no(
                    QCoreApplication::translate("SafeSlaveApp", "Close").toStdString(),
                    text.toStdString())) {
                event->ignore();
                return;
            }
        }
    } catch (...) {
        // Asking never keeps the window from closing.
    }
    // Runs before the event is accepted, while the fields can still be read. The destructor calls
    // on_close() again, and the closed() test there makes that call do nothing.
    on_close();
    event->accept();  // WA_DeleteOnClose destroys the window; the UI loop then ends
}

std::optional<engine::CloseOutcome> MainWindow::on_close() {
    // Gives no outcome when the runtime is already closed. Called from the destructor the entries
    // can still be read, since QWidget deletes its children only after that destructor's body has
    // run.
    if (runtime_->closed()) return std::nullopt;
    // The fields as they are now are what the close saves, also when edits of them still wait
    // behind a busy engine (the close drops those).
    return runtime_->close(engine::CLOSE_TERMINAL_WAIT, settings_from_fields());
}

// ---------------------------------------------------------------------------------------------
// Update check

void MainWindow::start_update_check() {
    // Becomes null when the window is destroyed. The updater thread only copies it; it is tested
    // in the lambda that runs on the UI thread, as the offer may come after the window has closed.
    QPointer<MainWindow> self(this);
    updater::maybe_check_updates_async(paths_.settings_path, std::string(APP_VERSION),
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

void MainWindow::prompt_update(const updater::UpdateManifest& offer) {
    // joinable() stays true after the thread has finished, so once a download was started this
    // window makes no further offer.
    if (update_download_.joinable()) return;  // one download at a time
    // Told before the question, so the history side knows of the offer even if the trader says no.
    history_ui_->update_available(offer.version);
    if (!dialogs_->yes_no(updater::UPDATE_PROMPT_TITLE,
                          QCoreApplication::translate("Notice", updater::UPDATE_PROMPT_TEMPLATE)
                              .arg(qtext(offer.version))
                              .toStdString()))
        return;

    // The download runs on a thread of its own; the window and the copying go on meanwhile.
    auto* progress = new QProgressDialog(
        QCoreApplication::translate("SafeSlaveApp", "Downloading %1…").arg(qtext(offer.version)),
        QString(), 0, 0, this);
    progress->setWindowTitle(QCoreApplication::translate("Notice", updater::UPDATE_RESTART_TITLE));
    progress->setWindowModality(Qt::NonModal);
    // Without this the dialog would wait a few seconds before it appears.
    progress->setMinimumDuration(0);
    // Takes the cancel button away; nothing here could stop a download that has begun.
    progress->setCancelButton(nullptr);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
    // The dialog deletes itself when closed, which the user may do while progress reports still
    // come in, so each use tests this pointer first.
    QPointer<QProgressDialog> shown(progress);
    QPointer<MainWindow> self(this);

    // Called from the download thread, so it only posts to the UI loop, where the dialog may be
    // touched.
    auto on_progress = [shown](std::uint64_t done, std::optional<std::uint64_t> total) {
        QMetaObject::invokeMethod(
            qApp,
            [shown, done, total] {
                if (!shown) return;
                QString text = QCoreApplication::translate("SafeSlaveApp", "%1 bytes").arg(done);
                if (total && *total > 0) {
                    // Multiplied before dividing, in 64 bits: 512 of 2048 bytes gives 51200 / 2048
                    // = 25. The test above keeps a total of 0 from being divided by.
                    const int percent = static_cast<int>(done * 100 / *total);
                    // The dialog starts with the range 0 to 0, which shows a busy bar. The first
                    // report with a known total turns it into a percentage; without a total only
                    // the byte count changes.
                    shown->setMaximum(100);
                    shown->setValue(percent);
                    text = QCoreApplication::translate("SafeSlaveApp", "%1 of %2 bytes (%3%)")
                               .arg(done)
                               .arg(*total)
                               .arg(percent);
                }
                shown->setLabelText(text);
            },
            Qt::QueuedConnection);
    };
    // Shown on the UI thread; the download thread waits for the box to be closed.
    auto before_restart = [self, shown] {
        // A blocking call made on the UI thread itself would wait for itself forever, so this may
        // run only on the download thread. With the window gone there is no box, and the thread
        // goes on at once.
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
    // Fetched here on the UI thread, so the download thread has its own pointer and need not reach
    // through the window, which may be deleted while it runs.
    logging::LoggerPtr log = engine_->logger();
    // The new build waits for this process to let the data folder go, in the same profile.
    updater::InstallOptions install;
    install.apply.restart_arguments = {"--after-update"};
    // For a profile "demo" the arguments become --after-update --profile demo; without a profile
    // only the first is passed.
    if (!options_.profile.empty()) {
        install.apply.restart_arguments.push_back("--profile");
        install.apply.restart_arguments.push_back(options_.profile);
    }
    // Captures copies throughout, not the window, because the destructor detaches this thread and
    // it may outlive the window.
    update_download_ = std::thread([offer, log, on_progress, before_restart, self, shown, install] {
        threads::run_guarded("updater", [&] {
            const updater::UpdateOutcome outcome =
                updater::install_update(offer, log, before_restart, on_progress, install);
            // The outcome goes back to the UI thread, since closing the dialog and deleting the
            // window belong there.
            QMetaObject::invokeMethod(
                qApp,
                [self, shown, outcome] {
                    if (shown) shown->close();
                    // Any outcome but Restart just closes the progress dialog and the window
                    // carries on. If the window is already gone, nothing is left to do here.
                    if (!self || outcome != updater::UpdateOutcome::Restart) return;
                    // The update script waits for this process to end.
                    self->deleteLater();
                    // The deletion and the quit both wait until this lambda has returned to the UI
                    // loop. The window goes without a closeEvent(), so nothing is asked about
                    // waiting orders, and its destructor closes the runtime through on_close().
                    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                },
                Qt::QueuedConnection);
        });
    });
}

}  // namespace copier::app
