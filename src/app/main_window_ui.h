#pragma once
// The main window's widgets and layout: two tabs, the Control tab's frames, fields, buttons,
// chips, live list and status line, and the Debug tab's note, level controls and console slot.
// Only layout lives here; the controller binds values and actions.

#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace copier::app {

inline constexpr const char* CHIP_ON_COLOR = "#0b5";
inline constexpr const char* CHIP_OFF_COLOR = "#b00020";
inline constexpr const char* HUB_MODE_LOCAL = QT_TRANSLATE_NOOP("MainWindow", "Local (this PC)");
inline constexpr const char* HUB_MODE_REMOTE =
    QT_TRANSLATE_NOOP("MainWindow", "LAN / VPS (IP or DNS)");
inline constexpr const char* STARTUP_NOTE =
    QT_TRANSLATE_NOOP("MainWindow", "Ready. If anything crashes, check logs/slave.log");
inline constexpr const char* AUTOTRADING_LABEL = QT_TRANSLATE_NOOP("MainWindow", "AutoTrading");
// The live list shows at least this many rows and grows with the window.
inline constexpr int LIVE_LIST_ROWS = 6;

// The window opens at least this large and never gets smaller than the floor; both give way to
// what the layout needs, and all of it gives way to the screen.
inline constexpr int WINDOW_OPEN_WIDTH = 980;
inline constexpr int WINDOW_OPEN_HEIGHT = 520;
inline constexpr int WINDOW_FLOOR_WIDTH = 900;
inline constexpr int WINDOW_FLOOR_HEIGHT = 500;

struct MainWindowUi {
    QTabWidget* tabs = nullptr;
    QScrollArea* control_scroll = nullptr;  // the Control tab scrolls when the screen is small

    // Control tab: status bar.
    QLabel* chip_mt5 = nullptr;
    QLabel* chip_hub = nullptr;
    QLabel* chip_exec = nullptr;
    QLabel* not_copied = nullptr;  // "Not copied: N" beside the chips

    // "MT5" frame.
    QLineEdit* terminal_path = nullptr;
    QPushButton* browse = nullptr;
    QLineEdit* expected_login = nullptr;
    QLabel* autotrading = nullptr;
    QPushButton* check = nullptr;
    QPushButton* detect_symbols = nullptr;

    // "HUB Connection" frame.
    QComboBox* hub_mode = nullptr;
    QLineEdit* hub_host = nullptr;
    QLineEdit* hub_port = nullptr;
    QLineEdit* hub_account_key = nullptr;

    // "Copy settings" frame.
    QLineEdit* multiplier = nullptr;
    QLineEdit* magic = nullptr;
    QLineEdit* sym_prefix = nullptr;
    QLineEdit* sym_suffix = nullptr;
    QCheckBox* fixed_lot_enabled = nullptr;
    QLineEdit* fixed_lot = nullptr;

    // "Actions" frame.
    QPushButton* connect_mt5 = nullptr;
    QPushButton* connect_hub = nullptr;
    QPushButton* stop_hub = nullptr;
    QCheckBox* execution_enabled = nullptr;
    QPushButton* clear_logs = nullptr;
    QPushButton* reset_mapping = nullptr;

    // HUB and Copy settings side by side, or stacked when the window is narrow.
    QWidget* settings_pair = nullptr;

    // "Live events (last)" frame (its model is the controller's) and the status line under the
    // tabs, seen from every tab.
    QListView* live_list = nullptr;
    QLabel* status = nullptr;

    // Debug tab.
    QComboBox* console_level = nullptr;
    QPushButton* apply_level = nullptr;
    QPushButton* clear_console = nullptr;
    QLineEdit* console_search = nullptr;
    QPushButton* open_log_folder = nullptr;
    QVBoxLayout* console_slot = nullptr;  // the log console is added here
};

// Applies the look (theme, fonts, button padding); any failure leaves the default look.
void apply_look(QWidget* window);

// Builds every widget into `window` (which gets a layout holding the tab strip).
void build_main_window_ui(QWidget* window, MainWindowUi& ui);

// Gives the built window its opening and minimum sizes from its layout and its screen: the
// whole Control tab shows without scrolling whenever the screen has room for it.
void size_main_window(QWidget* window, MainWindowUi& ui);

// Shows `text` on a value label and makes `spoken` (the text itself when empty) its accessible
// name, telling assistive technology when that name changes. Every value label goes through
// here, so what a screen reader hears always matches what is shown.
void show_value(QLabel* label, const QString& text, const QString& spoken = {});

// The AutoTrading label's accessible name for a shown value, e.g. "AutoTrading: Enabled".
QString autotrading_spoken(const QString& value);

// Colours one chip label.
void paint_chip(QLabel* chip, bool on);
// Colours a chip that waits (connecting, authenticating, retrying): dark amber.
void paint_chip_waiting(QLabel* chip);

// Marks an entry whose text is not valid with `problem` (its tooltip and accessible
// description), or clears the mark.
void mark_field(QLineEdit* entry, const QString& problem);

// Stacks the HUB and Copy settings frames when the Control tab is narrower than both side by
// side; called by the window on each resize.
void reflow_settings_pair(MainWindowUi& ui, int width);

// The examples line under the hub fields.
QString hub_examples_text();

}  // namespace copier::app
