#pragma once
// SafeSlaveApp: the main window and the controller. It owns the copy engine's state (session
// flags, hand-over queues, terminal worker, hub client, ticket mapping) and glues the pieces
// together: the hub pump, the handshake, the trade handlers, the connection actions, the
// settings, the log console and the update prompt. The decisions themselves live in the
// Qt-free modules it calls.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/app_paths.h"
#include "app/hand_over_queue.h"
#include "app/hub_events.h"
#include "app/main_window_ui.h"
#include "app/mapping_meta.h"
#include "app/mapping_recovery.h"
#include "app/mapping_writer.h"
#include "app/pump_wake.h"
#include "app/session_flags.h"
#include "app/settings.h"
#include "app/terminal_worker.h"
#include "app/ticket_mapping.h"
#include "app/trade_events.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/secret_store.h"

class QCloseEvent;

namespace copier::transport {
class TCPClient;
}
namespace copier::updater {
struct UpdateManifest;
}

namespace copier::app {

class Dialogs;
class LogConsole;

// Frames and statuses wake the pump as they are queued; the timer only catches anything a wake
// could miss.
inline constexpr int HUB_PUMP_FIRST_MS = 100;
inline constexpr int HUB_PUMP_EVERY_MS = 60;
inline constexpr int HUB_PUMP_MAX_STATUSES = 50;
inline constexpr int HUB_PUMP_MAX_FRAMES = 200;

// What tests and the program may choose; the defaults are the real program's.
struct SafeSlaveAppOptions {
    std::shared_ptr<Dialogs> dialogs;  // null: message boxes over the window
    EnvLookup env = process_env;
    bool check_updates = true;
    // Picks the terminal executable; null: the open-file dialog. An empty answer is a cancel.
    std::function<QString()> choose_terminal_file;
};

class SafeSlaveApp : public QWidget {
  public:
    explicit SafeSlaveApp(AppPaths paths, SafeSlaveAppOptions options = {});
    ~SafeSlaveApp() override;

    // --- hub pump (UI thread) ---
    // One run: at most 50 statuses, then at most 200 frames, in arrival order. The wake and the
    // timer call it through PumpWake, which queues the next run behind the events already
    // waiting when a cap left something behind.
    void _pump_hub_queues();
    // Wakes the pump from any thread (what a queue of hub frames calls after each put).
    std::function<void()> pump_wake_hook() const;
    void _handle_hub_frame(const json::Json& msg);
    void _push_live_event(const std::string& line);

    // --- hub session ---
    void connect_hub();
    void disconnect_hub();
    void _send_hello();
    void _evaluate_hello_ack(const json::Json& msg);

    // --- trade replication ---
    void _handle_open(const json::Json& msg);
    void _handle_close(const json::Json& msg);
    void _handle_modify(const json::Json& msg);
    void _handle_be(const json::Json& msg);
    void _handle_partial_close(const json::Json& msg);
    void reset_mapping();

    // --- terminal connection actions ---
    void connect_mt5();
    void check_mt5();
    void detect_symbols();
    void _update_status();

    // --- window ---
    void _render_chips();
    void _browse_terminal();
    void _on_close();
    void _load_settings();
    void _save_settings();

    // --- state, for the window's tests ---
    const SessionFlags& flags() const { return flags_; }
    bool connected_mt5() const { return connected_mt5_; }
    const std::string& session_id() const { return session_id_; }
    const TicketMapping& mapping() const { return mapping_; }
    const LiveEvents& live_events() const { return live_events_; }
    const std::string& autotrading_status() const { return autotrading_status_; }
    const MainWindowUi& ui() const { return ui_; }
    LogConsole* console() const { return console_; }
    logging::LoggerPtr logger() const { return log_; }
    transport::TCPClient* client() const { return client_.get(); }
    HandOverQueue<json::Json>& in_q() { return *in_q_; }
    HandOverQueue<std::string>& status_q() { return *status_q_; }
    TerminalWorker& worker() { return *mt5_exec_; }
    const AppPaths& paths() const { return paths_; }

    // The settings as the fields hold them, and back.
    Settings settings_from_fields() const;
    void settings_to_fields(const Settings& settings);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_widgets();
    void bind_buttons();
    void start_update_check();
    void prompt_update(const updater::UpdateManifest& offer);
    void submit_trade_job(TradeAction action, TerminalJob job,
                          std::function<void(const WorkResult&)> on_ok = {});
    void submit_connect_job(TerminalJob job, std::function<void(const WorkResult&)> completion);
    // The ticket a CLOSE, MODIFY, BE or PARTIAL_CLOSE acts on; logs the missing-ticket line and
    // answers nothing when there is none.
    std::optional<TicketResolution> resolve_or_report(const json::Json& payload,
                                                      TradeAction action);
    bool execution_enabled() const;
    // The terminal's open positions as Connect MT5 reads them, or why they could not be read.
    struct PositionsRead {
        std::vector<TerminalPosition> positions;
        std::optional<std::string> failure;
    };
    static PositionsRead read_positions();  // on the terminal worker
    // Stores the pairs of copies the mapping lacks (with a ticket above `adopt_above`, when
    // given), logs the positions it cannot pair, or logs why nothing was done; the mapping is
    // left as it was in that case.
    void recover_mapping(const PositionsRead& read, std::optional<SlaveTicket> adopt_above);
    // Stores an OPEN's pair and hands it to the mapping writer.
    void store_mapping_pair(const std::string& key, SlaveTicket ticket);
    // The close sequence's wait for the last mapping save, bounded.
    void await_mapping_save();
    // Redraws the status line once the current pass of the UI loop is over: the completion
    // steps of a burst of OPENs ask for it back to back.
    void update_status_soon();
    // Appends lines to the live list in one insertion, drops the oldest rows beyond the live
    // buffer's size in one removal and scrolls to the end once.
    void show_live_lines(QStringList lines);
    double calc_volume(double volume) const;

    AppPaths paths_;
    SafeSlaveAppOptions options_;
    std::shared_ptr<Dialogs> dialogs_;

    std::shared_ptr<logging::LogQueue> log_q_;
    std::shared_ptr<HandOverQueue<json::Json>> in_q_;
    std::shared_ptr<HandOverQueue<std::string>> status_q_;
    logging::LoggerPtr log_;

    std::string session_id_;
    SessionFlags flags_;
    bool connected_mt5_ = false;
    std::string autotrading_status_ = "Unknown";
    LiveEvents live_events_;
    std::unique_ptr<TerminalWorker> mt5_exec_;
    std::unique_ptr<transport::TCPClient> client_;
    // Cleared when the client is let go, so statuses and frames that its threads deliver late
    // never reach the queues of the client that replaced it.
    std::shared_ptr<std::atomic<bool>> client_current_;

    TicketMapping mapping_;
    std::unique_ptr<MappingGeneration> mapping_generation_;
    std::unique_ptr<MappingWriter> mapping_writer_;
    std::shared_ptr<PumpWake> pump_wake_;
    PendingOpens pending_opens_;
    std::unique_ptr<secret_store::SecretStore> key_store_;

    MainWindowUi ui_;
    LogConsole* console_ = nullptr;
    bool closed_ = false;
    bool pump_tick_running_ = false;
    // Live lines of the running pump run, shown together when it ends.
    QStringList pending_live_lines_;
    bool status_update_pending_ = false;
};

}  // namespace copier::app
