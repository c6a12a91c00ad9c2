#pragma once
// The tray icon and the notifications: the icon is the program's own, with a dot in its corner
// whose colour follows the copier's state (green copying, amber retrying, grey stopped, red when
// a safety guard tripped; the tooltip says it in words), its menu shows the
// window, stops or resumes copying (the Execution switch), keeps the minimize-to-tray choice and
// quits; the alerts of history/copy_alerts.h become notifications. Where the desktop has no
// tray, a notification shows as a small note in the window's corner instead.
//
// The minimize-to-tray choice lives in data/ui.json ({"minimize_to_tray": false}), apart from
// the copier's settings; it is off by default. The same file may hold "history_retention_days"
// (history/history_sink.h), which a save keeps.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QIcon>
#include <QString>

#include "engine/engine_view.h"
#include "history/copy_alerts.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace copier::app {

struct UiPrefs {
    bool minimize_to_tray = false;
};
// Defaults for a missing or unreadable file; never throws.
UiPrefs load_ui_prefs(const std::filesystem::path& file);
// Throws when the file cannot be written.
void save_ui_prefs(const std::filesystem::path& file, const UiPrefs& prefs);

// Shows the window as the program starts: normally, or with `minimized` (--minimized, as the
// "Start with Windows" entry starts it) hidden behind the tray icon when `tray_available`, else
// minimized, so that it can always be reached.
void show_at_start(QWidget* window, bool minimized, bool tray_available);

// The program's icon (app_icon()) with a dot of the state's colour in its lower right corner;
// only the dot where the program's icon cannot be read.
QIcon state_icon(history::CopyingState state);

class CopierTray {
    Q_DECLARE_TR_FUNCTIONS(CopierTray)

  public:
    struct Hooks {
        std::function<void()> show_window;
        std::function<bool()> copying_on;  // the Execution switch
        std::function<void(bool)> set_copying;
        std::function<void()> quit;
    };

    CopierTray(QWidget* window, std::filesystem::path ui_prefs_file, Hooks hooks);
    ~CopierTray();

    // The icon's colour and the alerts of a batch.
    void take_batch(const engine::ViewBatch& batch);
    void update_available(const std::string& version);
    // Closing the window: true when it is to go to the tray instead (the choice is on and a
    // tray is there).
    bool hide_instead_of_close() const;

    // Shown as a notification (or the note in the window), and kept for tests.
    void notify(const history::Alert& alert);
    struct Shown {
        QString title;
        QString text;
    };
    const std::vector<Shown>& shown() const { return shown_; }
    history::CopyingState state() const { return state_; }
    QMenu* menu() const { return menu_; }
    QFrame* note() const { return note_; }
    bool minimize_to_tray() const { return prefs_.minimize_to_tray; }
    void set_minimize_to_tray(bool on);

    static QString title_of(const history::Alert& alert);
    static QString text_of(const history::Alert& alert);

  private:
    void show_note(const QString& title, const QString& text);
    void place_note();

    QWidget* window_;
    std::filesystem::path prefs_file_;
    UiPrefs prefs_;
    Hooks hooks_;
    history::CopyAlerts alerts_;
    history::CopyingState state_ = history::CopyingState::Stopped;
    bool state_known_ = false;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* copying_action_ = nullptr;
    QAction* minimize_action_ = nullptr;
    QTimer* tick_ = nullptr;
    QFrame* note_ = nullptr;
    QLabel* note_title_ = nullptr;
    QLabel* note_text_ = nullptr;
    QTimer* note_hide_ = nullptr;
    std::vector<Shown> shown_;
};

}  // namespace copier::app
