#include "app/main_window_ui.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace copier::app {
namespace {

constexpr int kMargin = 10;

// The application font as apply_look left it: the desktop's size (never below 9 points), so a
// larger system font or display scaling enlarges the whole window evenly.
QFont base_font() {
    return QApplication::font();
}

// Holds the Control tab. QScrollArea caps its size hint at a few dozen text lines, which would
// hide what the layout needs; this one asks for its whole content, and for the content's
// minimum in each direction the screen has room for (it scrolls in the others).
class ContentScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

    void hold_content(Qt::Orientations held) {
        held_ = held;
        updateGeometry();
    }

    QSize sizeHint() const override {
        return with_frame(widget() ? widget()->sizeHint() : QSize());
    }

    QSize minimumSizeHint() const override {
        QSize size = QScrollArea::minimumSizeHint();
        if (!widget()) return size;
        QSize content = with_frame(widget()->minimumSizeHint());
        // A direction that scrolls brings its bar, which takes room from the held one.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        if (!(held_ & Qt::Vertical)) content.rwidth() += bar;
        if (!(held_ & Qt::Horizontal)) content.rheight() += bar;
        if (held_ & Qt::Horizontal) size.setWidth(std::max(size.width(), content.width()));
        if (held_ & Qt::Vertical) size.setHeight(std::max(size.height(), content.height()));
        return size;
    }

  private:
    QSize with_frame(QSize size) const {
        const int frame = 2 * frameWidth();
        return size.expandedTo(QSize(0, 0)) + QSize(frame, frame);
    }

    Qt::Orientations held_ = Qt::Horizontal | Qt::Vertical;
};

// Frame titles are bold; the widgets inside keep the normal font, which Qt would otherwise
// inherit from the frame.
QGroupBox* make_frame(const QString& title, QWidget* parent) {
    auto* frame = new QGroupBox(title, parent);
    QFont bold = base_font();
    bold.setBold(true);
    frame->setFont(bold);
    return frame;
}

void unbold_children(QGroupBox* frame) {
    for (QWidget* child : frame->findChildren<QWidget*>()) child->setFont(base_font());
}

int chars_width(const QWidget* w, int chars) {
    const QFontMetrics metrics(base_font());
    // Text width plus room for the entry's frame and margins.
    return metrics.horizontalAdvance(QLatin1Char('0')) * chars +
           2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
}

// A field's caption; the field is its buddy, so assistive technology pairs the two.
QLabel* make_caption(const QString& text, QWidget* field, QWidget* parent) {
    auto* caption = new QLabel(text, parent);
    caption->setBuddy(field);
    return caption;
}

QLineEdit* make_entry(const QString& accessible_name, QWidget* parent, int width_chars = 0) {
    auto* entry = new QLineEdit(parent);
    entry->setAccessibleName(accessible_name);
    if (width_chars > 0) entry->setFixedWidth(chars_width(entry, width_chars));
    return entry;
}

QLabel* make_chip(const QString& text, bool on, QWidget* parent) {
    auto* chip = new QLabel(parent);
    show_value(chip, text);
    paint_chip(chip, on);
    return chip;
}

QWidget* build_status_bar(QWidget* parent, MainWindowUi& ui) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    ui.chip_mt5 = make_chip(QStringLiteral("MT5: OFF"), false, bar);
    ui.chip_hub = make_chip(QStringLiteral("HUB: OFF"), false, bar);
    ui.chip_exec = make_chip(QStringLiteral("EXEC: OFF"), true, bar);
    row->addWidget(ui.chip_mt5);
    row->addWidget(ui.chip_hub);
    row->addWidget(ui.chip_exec);
    row->addStretch(1);
    row->addWidget(new QLabel(QStringLiteral("Halvorex Trading Group"), bar));
    return bar;
}

QGroupBox* build_mt5_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("MT5"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);

    // The path entry reaches up to its Browse button.
    auto* path_row = new QHBoxLayout();
    path_row->setSpacing(8);
    ui.terminal_path = make_entry(QStringLiteral("Terminal (terminal64.exe)"), frame);
    grid->addWidget(
        make_caption(QStringLiteral("Terminal (terminal64.exe)"), ui.terminal_path, frame), 0, 0,
        Qt::AlignLeft);
    path_row->addWidget(ui.terminal_path, 1);
    ui.browse = new QPushButton(QStringLiteral("Browse…"), frame);
    path_row->addWidget(ui.browse);
    grid->addLayout(path_row, 0, 1, 1, 2);

    // The login entry and the AutoTrading value share column 1.
    auto* login_row = new QHBoxLayout();
    login_row->setSpacing(8);
    ui.expected_login = make_entry(QStringLiteral("Expected login (optional)"), frame, 18);
    grid->addWidget(
        make_caption(QStringLiteral("Expected login (optional)"), ui.expected_login, frame), 1, 0,
        Qt::AlignLeft);
    login_row->addWidget(ui.expected_login);
    login_row->addSpacing(16);
    login_row->addWidget(new QLabel(QString::fromUtf8(AUTOTRADING_LABEL), frame));
    ui.autotrading = new QLabel(frame);
    show_value(ui.autotrading, QStringLiteral("Unknown"),
               autotrading_spoken(QStringLiteral("Unknown")));
    ui.autotrading->setMinimumWidth(
        QFontMetrics(base_font()).horizontalAdvance(QStringLiteral("Disabled")));
    login_row->addWidget(ui.autotrading);
    login_row->addStretch(1);
    grid->addLayout(login_row, 1, 1);

    auto* button_row = new QHBoxLayout();
    button_row->setSpacing(8);
    ui.check = new QPushButton(QStringLiteral("Check"), frame);
    ui.detect_symbols = new QPushButton(QStringLiteral("Detect symbols"), frame);
    button_row->addWidget(ui.check);
    button_row->addWidget(ui.detect_symbols);
    grid->addLayout(button_row, 1, 2, Qt::AlignRight);
    return frame;
}

QGroupBox* build_hub_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("HUB Connection"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);

    ui.hub_mode = new QComboBox(frame);
    grid->addWidget(make_caption(QStringLiteral("Mode"), ui.hub_mode, frame), 0, 0, Qt::AlignLeft);
    ui.hub_mode->setEditable(false);  // accepts only its values
    ui.hub_mode->addItems({QString::fromUtf8(HUB_MODE_LOCAL), QString::fromUtf8(HUB_MODE_REMOTE)});
    ui.hub_mode->setAccessibleName(QStringLiteral("Mode"));
    grid->addWidget(ui.hub_mode, 0, 1, 1, 3);

    ui.hub_host = make_entry(QStringLiteral("Host"), frame);
    grid->addWidget(make_caption(QStringLiteral("Host"), ui.hub_host, frame), 1, 0, Qt::AlignLeft);
    grid->addWidget(ui.hub_host, 1, 1, 1, 3);

    ui.hub_port = make_entry(QStringLiteral("Port"), frame, 10);
    grid->addWidget(make_caption(QStringLiteral("Port"), ui.hub_port, frame), 2, 0, Qt::AlignLeft);
    grid->addWidget(ui.hub_port, 2, 1, Qt::AlignLeft);

    ui.hub_account_key = make_entry(QStringLiteral("Account Key"), frame);
    grid->addWidget(make_caption(QStringLiteral("Account Key"), ui.hub_account_key, frame), 3, 0,
                    Qt::AlignLeft);
    ui.hub_account_key->setEchoMode(QLineEdit::Password);
    grid->addWidget(ui.hub_account_key, 3, 1, 1, 3);

    grid->addWidget(new QLabel(hub_examples_text(), frame), 4, 0, 1, 4, Qt::AlignLeft);
    return frame;
}

QGroupBox* build_copy_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("Copy settings"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    ui.multiplier = make_entry(QStringLiteral("Multiplier"), frame, 10);
    grid->addWidget(make_caption(QStringLiteral("Multiplier"), ui.multiplier, frame), 0, 0,
                    Qt::AlignLeft);
    grid->addWidget(ui.multiplier, 0, 1, Qt::AlignLeft);
    ui.magic = make_entry(QStringLiteral("Magic"), frame, 10);
    grid->addWidget(make_caption(QStringLiteral("Magic"), ui.magic, frame), 0, 2, Qt::AlignLeft);
    grid->addWidget(ui.magic, 0, 3, Qt::AlignLeft);

    ui.sym_prefix = make_entry(QStringLiteral("Symbol prefix"), frame);
    grid->addWidget(make_caption(QStringLiteral("Symbol prefix"), ui.sym_prefix, frame), 1, 0,
                    Qt::AlignLeft);
    grid->addWidget(ui.sym_prefix, 1, 1);
    ui.sym_suffix = make_entry(QStringLiteral("Symbol suffix"), frame);
    grid->addWidget(make_caption(QStringLiteral("Symbol suffix"), ui.sym_suffix, frame), 1, 2,
                    Qt::AlignLeft);
    grid->addWidget(ui.sym_suffix, 1, 3);

    ui.fixed_lot_enabled = new QCheckBox(QStringLiteral("Force fixed lot"), frame);
    ui.fixed_lot_enabled->setAccessibleName(QStringLiteral("Force fixed lot"));
    grid->addWidget(ui.fixed_lot_enabled, 2, 0, Qt::AlignLeft);
    ui.fixed_lot = make_entry(QStringLiteral("Fixed lot"), frame, 10);
    grid->addWidget(make_caption(QStringLiteral("Fixed lot"), ui.fixed_lot, frame), 2, 1,
                    Qt::AlignRight);
    grid->addWidget(ui.fixed_lot, 2, 2, Qt::AlignLeft);
    return frame;
}

QGroupBox* build_actions_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("Actions"), parent);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(0);
    ui.connect_mt5 = new QPushButton(QStringLiteral("Connect MT5"), frame);
    ui.connect_hub = new QPushButton(QStringLiteral("Connect HUB"), frame);
    ui.stop_hub = new QPushButton(QStringLiteral("STOP (disconnect)"), frame);
    ui.execution_enabled = new QCheckBox(QStringLiteral("Execution ON"), frame);
    ui.execution_enabled->setAccessibleName(QStringLiteral("Execution ON"));
    ui.clear_logs = new QPushButton(QStringLiteral("Clear logs"), frame);
    ui.reset_mapping = new QPushButton(QStringLiteral("Reset mapping"), frame);
    row->addWidget(ui.connect_mt5);
    row->addSpacing(10);
    row->addWidget(ui.connect_hub);
    row->addSpacing(10);
    row->addWidget(ui.stop_hub);
    row->addSpacing(18);
    row->addWidget(ui.execution_enabled);
    row->addStretch(1);
    row->addWidget(ui.clear_logs);
    row->addSpacing(10);
    row->addWidget(ui.reset_mapping);
    return frame;
}

// Six whole rows, measured on a sample row of the list's own font and style.
int live_list_height(QListWidget* list) {
    list->addItem(QStringLiteral("Sample"));
    const int row = list->sizeHintForRow(0);
    delete list->takeItem(0);
    return row * LIVE_LIST_ROWS + 2 * list->frameWidth();
}

QGroupBox* build_live_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QStringLiteral("Live events (last)"), parent);
    auto* box = new QVBoxLayout(frame);
    ui.live_list = new QListWidget(frame);
    ui.live_list->setAccessibleName(QStringLiteral("Live events"));
    ui.live_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines are cut at the edge rather than bringing a bar that would cover the last row.
    ui.live_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.live_list->setFont(base_font());
    ui.live_list->setFixedHeight(live_list_height(ui.live_list));
    box->addWidget(ui.live_list);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return frame;
}

// Tab follows reading order: top to bottom, left to right, each side-by-side frame read whole.
void set_control_tab_order(const MainWindowUi& ui) {
    const QWidget* order[] = {ui.terminal_path,
                              ui.browse,
                              ui.expected_login,
                              ui.check,
                              ui.detect_symbols,
                              ui.hub_mode,
                              ui.hub_host,
                              ui.hub_port,
                              ui.hub_account_key,
                              ui.multiplier,
                              ui.magic,
                              ui.sym_prefix,
                              ui.sym_suffix,
                              ui.fixed_lot_enabled,
                              ui.fixed_lot,
                              ui.connect_mt5,
                              ui.connect_hub,
                              ui.stop_hub,
                              ui.execution_enabled,
                              ui.clear_logs,
                              ui.reset_mapping,
                              ui.live_list};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

QWidget* build_control_tab(QWidget* parent, MainWindowUi& ui) {
    auto* scroll = new ContentScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the fields, not to the scroller
    ui.control_scroll = scroll;
    auto* tab = new QWidget(scroll);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, kMargin, 0, 0);
    column->setSpacing(0);

    auto* bar = build_status_bar(tab, ui);
    auto* bar_box = new QHBoxLayout();
    bar_box->setContentsMargins(kMargin, 0, kMargin, 0);
    bar_box->addWidget(bar);
    column->addLayout(bar_box);

    auto* separator = new QFrame(tab);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto* sep_box = new QHBoxLayout();
    sep_box->setContentsMargins(kMargin, 8, kMargin, 0);
    sep_box->addWidget(separator);
    column->addLayout(sep_box);

    auto* content = new QWidget(tab);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(kMargin);

    QGroupBox* mt5 = build_mt5_frame(content, ui);
    stack->addWidget(mt5);

    auto* pair = new QHBoxLayout();
    pair->setSpacing(kMargin);
    QGroupBox* hub = build_hub_frame(content, ui);
    QGroupBox* copy = build_copy_frame(content, ui);
    pair->addWidget(hub, 1);
    pair->addWidget(copy, 1);
    stack->addLayout(pair);

    QGroupBox* actions = build_actions_frame(content, ui);
    stack->addWidget(actions);
    QGroupBox* live = build_live_frame(content, ui);
    stack->addWidget(live);

    ui.status = new QLabel(content);
    show_value(ui.status, QStringLiteral("MT5: disconnected | HUB: disconnected | Mapping: 0"));
    stack->addWidget(ui.status);
    stack->addStretch(1);
    column->addWidget(content, 1);

    for (QGroupBox* frame : {mt5, hub, copy, actions, live}) unbold_children(frame);
    set_control_tab_order(ui);
    scroll->setWidget(tab);
    return scroll;
}

QWidget* build_debug_tab(QWidget* parent, MainWindowUi& ui) {
    auto* tab = new QWidget(parent);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMargin);

    auto* diagnostics = make_frame(QStringLiteral("Startup diagnostics"), tab);
    auto* diag_box = new QVBoxLayout(diagnostics);
    diag_box->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    diag_box->addWidget(new QLabel(QString::fromUtf8(STARTUP_NOTE), diagnostics));
    unbold_children(diagnostics);
    column->addWidget(diagnostics);

    auto* level_row = new QHBoxLayout();
    level_row->setSpacing(8);
    ui.console_level = new QComboBox(tab);
    level_row->addWidget(make_caption(QStringLiteral("Console level"), ui.console_level, tab));
    ui.console_level->setEditable(false);
    ui.console_level->addItems(
        {QStringLiteral("INFO"), QStringLiteral("WARNING"), QStringLiteral("ERROR")});
    ui.console_level->setAccessibleName(QStringLiteral("Console level"));
    level_row->addWidget(ui.console_level);
    ui.apply_level = new QPushButton(QStringLiteral("Apply"), tab);
    ui.clear_console = new QPushButton(QStringLiteral("Clear"), tab);
    level_row->addWidget(ui.apply_level);
    level_row->addWidget(ui.clear_console);
    level_row->addStretch(1);
    column->addLayout(level_row);

    ui.console_slot = new QVBoxLayout();
    ui.console_slot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(ui.console_slot, 1);
    return tab;
}

}  // namespace

QString hub_examples_text() {
    return QStringLiteral(
        "Examples: 127.0.0.1:5005  |  192.168.1.50:5005  |  0.tcp.ngrok.io:12345");
}

void show_value(QLabel* label, const QString& text, const QString& spoken) {
    if (!label) return;
    label->setText(text);
    // A changed name is announced to assistive technology (NameChanged) by Qt itself.
    label->setAccessibleName(spoken.isEmpty() ? text : spoken);
}

QString autotrading_spoken(const QString& value) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(AUTOTRADING_LABEL), value);
}

void paint_chip(QLabel* chip, bool on) {
    if (!chip) return;
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; padding: 4px 10px; }")
            .arg(QLatin1String(on ? CHIP_ON_COLOR : CHIP_OFF_COLOR)));
}

void apply_look(QWidget* window) {
    try {
        // Native Windows themes first, then the portable one; the default stays when none exists.
        const QStringList available = QStyleFactory::keys();
        for (const char* name : {"windowsvista", "windows", "fusion"}) {
            const QString wanted = QString::fromLatin1(name);
            if (available.contains(wanted, Qt::CaseInsensitive)) {
                QApplication::setStyle(QStyleFactory::create(wanted));
                break;
            }
        }
        // Segoe UI where it exists (the Windows desktop font), at the desktop's size.
        QFont font = QApplication::font();
        font.setFamilies({QStringLiteral("Segoe UI"), font.family()});
        if (font.pointSizeF() < 9) font.setPointSize(9);
        QApplication::setFont(font);
        window->setFont(font);
        window->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 10px; }"));
    } catch (...) {
        // The window is built with the default look.
    }
}

void build_main_window_ui(QWidget* window, MainWindowUi& ui) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    ui.tabs = new QTabWidget(window);
    ui.tabs->addTab(build_control_tab(ui.tabs, ui), QStringLiteral("Control"));
    ui.tabs->addTab(build_debug_tab(ui.tabs, ui), QStringLiteral("Debug"));
    outer->addWidget(ui.tabs);
}

void size_main_window(QWidget* window, MainWindowUi& ui) {
    QScreen* screen = window->screen();
    QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
    // The title bar and borders come on top of the window's own size.
    const int frame = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    room.adjust(0, 0, -2 * frame,
                -(window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * frame));

    // Where the whole Control tab cannot fit, that direction scrolls instead of squeezing.
    auto* scroll = static_cast<ContentScrollArea*>(ui.control_scroll);
    if (scroll && window->layout()) {
        scroll->hold_content(Qt::Horizontal | Qt::Vertical);
        window->layout()->activate();
        const QSize needed = window->minimumSizeHint();
        Qt::Orientations held;
        if (needed.width() <= room.width()) held |= Qt::Horizontal;
        if (needed.height() <= room.height()) held |= Qt::Vertical;
        scroll->hold_content(held);
        window->layout()->activate();
    }

    const QSize floor(WINDOW_FLOOR_WIDTH, WINDOW_FLOOR_HEIGHT);
    const QSize minimum = window->minimumSizeHint().expandedTo(floor).boundedTo(room.size());
    const QSize open = window->sizeHint()
                           .expandedTo(QSize(WINDOW_OPEN_WIDTH, WINDOW_OPEN_HEIGHT))
                           .expandedTo(minimum)
                           .boundedTo(room.size());
    window->setMinimumSize(minimum);
    window->resize(open);
    // A window as large as the screen starts at its corner, so none of it is off screen.
    if (open.width() >= room.width() || open.height() >= room.height())
        window->move(room.topLeft());
}

}  // namespace copier::app
