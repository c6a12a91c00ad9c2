#pragma once
// MainWindow: the main window, a view of the copy engine (engine/copy_engine.h). It shows the
// engine's batches (chips, status line, live list, notices), forwards presses and field edits to
// the engine in order, runs the log console and the update prompt. It never calls the terminal,
// never reads the mapping and never holds a lock of the engine's. The engine, its logger and the
// history store come from the start-up it is given (runtime/runtime.h), whose close sequence
// the window's close runs.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/field_checks.h"
#include "app/main_window_ui.h"
#include "app/rules_views.h"
#include "core/logger.h"
#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "engine/settings.h"
#include "runtime/runtime.h"

class QCloseEvent;
class QLineEdit;
class QResizeEvent;
class QTimer;

namespace copier::updater {
struct UpdateManifest;
}

namespace copier::app {

class Dialogs;
class LiveListModel;
class HistoryUi;
class LogConsole;

// What tests and the program may choose; the defaults are the real program's.
struct MainWindowOptions {
    std::shared_ptr<Dialogs> dialogs;  // null: message boxes over the window
    engine::EnvLookup env = engine::process_env;
    bool check_updates = true;
    // Picks the terminal executable; null: the open-file dialog. An empty answer is a cancel.
    std::function<QString()> choose_terminal_file;
    // The profile in use ("" for the default one); the window title names it.
    std::string profile;
};

class MainWindow : public QWidget {
  public:
    // Over a start-up the program made (Runtime::start with the window's console queue); its
    // options' env and profile are the ones the start-up was given.
    MainWindow(std::unique_ptr<runtime::Runtime> runtime, MainWindowOptions options);
    // Makes its own start-up on `paths`, without the data folder's lock (tests, and programs
    // that hold no lock). Throws runtime::StartFailure.
    explicit MainWindow(engine::AppPaths paths, MainWindowOptions options = {});
    ~MainWindow() override;

    // The close sequence (runtime/runtime.h); what it did, or nothing when it ran already.
    std::optional<engine::CloseOutcome> on_close();

    engine::CopyEngine& engine() { return *engine_; }

    // --- state, for the window's tests (read from the engine on its thread) ---
    engine::SessionFlags flags() { return engine_->inspect().flags; }
    bool connected_mt5() { return engine_->inspect().connected_mt5; }
    engine::TicketMapping mapping() { return engine_->inspect().mapping; }
    const MainWindowUi& ui() const { return ui_; }
    const RulesViews& rules_views() const { return rules_views_; }
    LogConsole* console() const { return console_; }
    HistoryUi* history_ui() const { return history_ui_.get(); }
    logging::LoggerPtr logger() const { return engine_->logger(); }
    const engine::AppPaths& paths() const { return paths_; }
    // Batches shown so far.
    std::uint64_t batches_shown() const { return batches_shown_; }

    // The settings as the fields hold them, and back.
    engine::Settings settings_from_fields() const;
    // What the engine gets: the fields as they are, except that a risky volume not confirmed
    // yet keeps the last value the engine had for it.
    engine::Settings settings_for_engine() const;
    LiveListModel* live_model() const { return live_model_; }
    // The fields that are not valid now, with their reasons (empty: all valid).
    std::vector<std::pair<Field, QString>> field_problems() const;
    void settings_to_fields(const engine::Settings& settings);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void build_widgets();
    void bind_buttons();
    void bind_field_edits();
    // Hands the fields to the engine: on every edit, and before every press.
    void send_fields();
    void take_batch();
    void show_state(const engine::EngineState& state);
    void show_notices(std::vector<engine::Notice> notices);
    void render_chips();
    void render_status_line();
    void check_fields();
    void trim_and_split(QLineEdit* entry);
    // Connect HUB: the host's blanks trimmed and a "host:port" split, a risky value confirmed
    // first. True when the press may go on (the engine refuses a field that is not valid).
    bool ready_to_connect_hub();
    // Asks once for each risky value not confirmed yet; false when the trader declined.
    bool confirm_risky_values();
    bool confirm_reset_mapping();
    void show_notice_text(const engine::Notice& n);
    void browse_terminal();
    void start_update_check();
    void prompt_update(const updater::UpdateManifest& offer);

    engine::AppPaths paths_;
    MainWindowOptions options_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<logging::LogQueue> log_q_;
    std::unique_ptr<runtime::Runtime> runtime_;
    engine::CopyEngine* engine_ = nullptr;  // the runtime's

    MainWindowUi ui_;
    std::unique_ptr<HistoryUi> history_ui_;  // History tab, tray, notifications
    RulesViews rules_views_;
    LogConsole* console_ = nullptr;
    LiveListModel* live_model_ = nullptr;
    // Counts down "RETRYING in N s" while the hub client waits to dial again.
    QTimer* retry_clock_ = nullptr;
    // The last text of the multiplier and the fixed lot that was not risky, or confirmed: what
    // the engine gets while the field holds a risky value not confirmed.
    std::map<Field, QString> accepted_;
    std::map<Field, QString> confirmed_risky_;
    engine::EngineState shown_state_;
    bool state_shown_once_ = false;
    std::uint64_t batches_shown_ = 0;
    // Notices wait here while a dialog is open, so that boxes never pile up inside each other.
    std::vector<engine::Notice> waiting_notices_;
    bool showing_notice_ = false;
    // Read and cleared on the UI thread only: batches queued for a window that is gone are
    // dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread update_download_;
};

}  // namespace copier::app
