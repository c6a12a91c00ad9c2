/*
 * Builds the main window's widgets and decides their look, size and reflow. Each build_ helper
 * creates one part of the window and stores pointers to its widgets in the MainWindowUi it is
 * given; Qt's parent tree owns the widgets, so the struct just refers to them. apply_look belongs
 * before the build, because fonts and fixed entry widths are taken from the application font at
 * that moment. size_main_window belongs after it, since it measures the finished layouts and
 * decides which directions of the Control tab scroll. From then on reflow_settings_pair follows
 * the width, and the show_, paint_ and mark_ functions change what single widgets display.
 */
#include "app/main_window_ui.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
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

// Used for the content's margins and again in reflow_settings_pair, which subtracts it twice from
// the width. If the content's margins stop using it, that calculation must change too.
constexpr int kMargin = 10;

// The application font as apply_look left it: the desktop's size (never below 9 points), so a
// larger system font or display scaling enlarges the whole window evenly.
QFont base_font() {
    // Read afresh at each call, so a widget that took its font before apply_look ran keeps the old
    // one.
    return QApplication::font();
}

// Holds the Control tab. QScrollArea caps its size hint at a few dozen text lines, which would
// hide what the layout needs; this one asks for its whole content, and for the content's
// minimum in each direction the screen has room for (it scrolls in the others).
class ContentScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

    // updateGeometry tells the surrounding layouts that the hints have changed; without it they
    // would go on using the sizes they cached. size_main_window activates the window's layout
    // right after, to have the new sizes at once.
    void hold_content(Qt::Orientations held) {
        held_ = held;
        updateGeometry();
    }

    // With no widget set yet the size is invalid (-1 by -1), and with_frame turns that into zero
    // before it adds the frame.
    QSize sizeHint() const override {
        return with_frame(widget() ? widget()->sizeHint() : QSize());
    }

    // Starts from the scroll area's own small minimum and raises it to the content's minimum in
    // the held directions. A direction that is not held keeps the small minimum, so the window may
    // shrink there and a scroll bar appears.
    QSize minimumSizeHint() const override {
        QSize size = QScrollArea::minimumSizeHint();
        if (!widget()) return size;
        QSize content = with_frame(widget()->minimumSizeHint());
        // A direction that scrolls brings its bar, which takes room from the held one.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // With only the width held, a content minimum of 700 and a bar of 17 ask for 717, so the
        // vertical bar does not squeeze the fields. With both directions held no bar is expected
        // and nothing is added.
        if (!(held_ & Qt::Vertical)) content.rwidth() += bar;
        if (!(held_ & Qt::Horizontal)) content.rheight() += bar;
        if (held_ & Qt::Horizontal) size.setWidth(std::max(size.width(), content.width()));
        if (held_ & Qt::Vertical) size.setHeight(std::max(size.height(), content.height()));
        return size;
    }

  private:
    // expandedTo raises negative sides to zero, so an invalid size cannot eat into the frame. The
    // frame counts twice because it stands on both sides.
    QSize with_frame(QSize size) const {
        const int frame = 2 * frameWidth();
        return size.expandedTo(QSize(0, 0)) + QSize(frame, frame);
    }

    // Both directions are held until size_main_window has compared the content with the screen.
    Qt::Orientations held_ = Qt::Horizontal | Qt::Vertical;
};

// Frame titles are bold; the widgets inside keep the normal font, which Qt would otherwise
// inherit from the frame.
QGroupBox* make_frame(const QString& title, QWidget* parent) {
    // The bold font spreads to children created in the frame afterwards. The frame's builder or
    // its caller must therefore call unbold_children once the frame is filled.
    auto* frame = new QGroupBox(title, parent);
    QFont bold = base_font();
    bold.setBold(true);
    frame->setFont(bold);
    return frame;
}

// The search goes through nested children as well, but finds just those that exist now: a widget
// added to the frame later would inherit the bold font.
void unbold_children(QGroupBox* frame) {
    for (QWidget* child : frame->findChildren<QWidget*>()) child->setFont(base_font());
}

// Measures with base_font and not with the widget's own font, because an entry inside a frame is
// still bold when this is called. For 10 characters, a digit 7 pixels wide and a frame of 1 pixel,
// the result is 70 + 2 + 8 = 80.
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

// A width_chars of 0 leaves the width to the layout; a positive one fixes it. No validator is
// attached, so the entry takes whatever text is typed, and mark_field is the means to show a
// problem.
QLineEdit* make_entry(const QString& accessible_name, QWidget* parent, int width_chars = 0) {
    auto* entry = new QLineEdit(parent);
    entry->setAccessibleName(accessible_name);
    if (width_chars > 0) entry->setFixedWidth(chars_width(entry, width_chars));
    return entry;
}

// The text goes through show_value, so the chip has its accessible name from the start.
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
    ui.chip_mt5 = make_chip(QCoreApplication::translate("MainWindow", "MT5: OFF"), false, bar);
    ui.chip_hub = make_chip(QCoreApplication::translate("MainWindow", "HUB: OFF"), false, bar);
    ui.chip_exec = make_chip(QCoreApplication::translate("MainWindow", "EXEC: OFF"), true, bar);
    row->addWidget(ui.chip_mt5);
    row->addWidget(ui.chip_hub);
    row->addWidget(ui.chip_exec);
    // Signals a gate or a failure stopped since start; the controller fills it in.
    ui.not_copied = new QLabel(bar);
    show_value(ui.not_copied, QCoreApplication::translate("MainWindow", "Not copied: %1").arg(0));
    row->addSpacing(8);
    row->addWidget(ui.not_copied);
    // Takes the spare width, which pushes the label after it to the right edge.
    row->addStretch(1);
    row->addWidget(
        new QLabel(QCoreApplication::translate("MainWindow", "Halvorex Trading Group"), bar));
    return bar;
}

// The grid has three columns: captions, fields and buttons. Column 1 alone stretches, so extra
// width goes to the fields.
QGroupBox* build_mt5_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QCoreApplication::translate("MainWindow", "MT5"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);

    // The path entry reaches up to its Browse button.
    auto* path_row = new QHBoxLayout();
    path_row->setSpacing(8);
    ui.terminal_path =
        make_entry(QCoreApplication::translate("MainWindow", "Terminal (terminal64.exe)"), frame);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Terminal (terminal64.exe)"),
                     ui.terminal_path, frame),
        0, 0, Qt::AlignLeft);
    path_row->addWidget(ui.terminal_path, 1);
    ui.browse = new QPushButton(QCoreApplication::translate("MainWindow", "Browse…"), frame);
    path_row->addWidget(ui.browse);
    // Spans columns 1 and 2, so Browse ends at the same right edge as the buttons in the row
    // below.
    grid->addLayout(path_row, 0, 1, 1, 2);

    // The login entry and the AutoTrading value share column 1.
    auto* login_row = new QHBoxLayout();
    login_row->setSpacing(8);
    ui.expected_login = make_entry(
        QCoreApplication::translate("MainWindow", "Expected login (optional)"), frame, 18);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Expected login (optional)"),
                     ui.expected_login, frame),
        1, 0, Qt::AlignLeft);
    login_row->addWidget(ui.expected_login);
    login_row->addSpacing(16);
    login_row->addWidget(
        new QLabel(QCoreApplication::translate("MainWindow", AUTOTRADING_LABEL), frame));
    ui.autotrading = new QLabel(frame);
    // The caption before this label is a plain label without a buddy, so the spoken form carries
    // the caption itself; otherwise a screen reader would hear a bare "Unknown".
    show_value(ui.autotrading, QCoreApplication::translate("MainWindow", "Unknown"),
               autotrading_spoken(QCoreApplication::translate("MainWindow", "Unknown")));
    // Reserves the width of "Disabled" from the start, so a change between texts no wider than
    // that does not shift the row. It is measured in the normal font because the label still
    // inherits the frame's bold one here.
    ui.autotrading->setMinimumWidth(
        QFontMetrics(base_font())
            .horizontalAdvance(QCoreApplication::translate("MainWindow", "Disabled")));
    login_row->addWidget(ui.autotrading);
    login_row->addStretch(1);
    grid->addLayout(login_row, 1, 1);

    auto* button_row = new QHBoxLayout();
    button_row->setSpacing(8);
    ui.check = new QPushButton(QCoreApplication::translate("MainWindow", "Check"), frame);
    ui.detect_symbols =
        new QPushButton(QCoreApplication::translate("MainWindow", "Detect symbols"), frame);
    button_row->addWidget(ui.check);
    button_row->addWidget(ui.detect_symbols);
    grid->addLayout(button_row, 1, 2, Qt::AlignRight);
    return frame;
}

QGroupBox* build_hub_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QCoreApplication::translate("MainWindow", "HUB Connection"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);

    // The loop below adds the local mode first, and a combo box selects the first item it
    // receives, so local is the selection until the settings are put into the fields.
    ui.hub_mode = new QComboBox(frame);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Mode"), ui.hub_mode, frame), 0, 0,
        Qt::AlignLeft);
    ui.hub_mode->setEditable(false);  // accepts only its values
    // Shown in the window's language; the setting keeps the English value (the item's data).
    for (const char* mode : {HUB_MODE_LOCAL, HUB_MODE_REMOTE})
        ui.hub_mode->addItem(QCoreApplication::translate("MainWindow", mode),
                             QString::fromUtf8(mode));
    ui.hub_mode->setAccessibleName(QCoreApplication::translate("MainWindow", "Mode"));
    grid->addWidget(ui.hub_mode, 0, 1, 1, 3);

    ui.hub_host = make_entry(QCoreApplication::translate("MainWindow", "Host"), frame);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Host"), ui.hub_host, frame), 1, 0,
        Qt::AlignLeft);
    grid->addWidget(ui.hub_host, 1, 1, 1, 3);

    ui.hub_port = make_entry(QCoreApplication::translate("MainWindow", "Port"), frame, 10);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Port"), ui.hub_port, frame), 2, 0,
        Qt::AlignLeft);
    grid->addWidget(ui.hub_port, 2, 1, Qt::AlignLeft);

    ui.hub_account_key =
        make_entry(QCoreApplication::translate("MainWindow", "Account Key"), frame);
    grid->addWidget(make_caption(QCoreApplication::translate("MainWindow", "Account Key"),
                                 ui.hub_account_key, frame),
                    3, 0, Qt::AlignLeft);
    // Masks the display only: text() still returns the key as typed.
    ui.hub_account_key->setEchoMode(QLineEdit::Password);
    grid->addWidget(ui.hub_account_key, 3, 1, 1, 3);

    grid->addWidget(new QLabel(hub_examples_text(), frame), 4, 0, 1, 4, Qt::AlignLeft);
    return frame;
}

// Each of the first two rows holds two caption and field pairs, and columns 1 and 3 stretch
// equally so the pairs stay balanced. The third row breaks the pattern: the checkbox stands in
// column 0, the fixed lot's caption in column 1 and its entry in column 2.
QGroupBox* build_copy_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QCoreApplication::translate("MainWindow", "Copy settings"), parent);
    auto* grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    ui.multiplier = make_entry(QCoreApplication::translate("MainWindow", "Multiplier"), frame, 10);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Multiplier"), ui.multiplier, frame),
        0, 0, Qt::AlignLeft);
    grid->addWidget(ui.multiplier, 0, 1, Qt::AlignLeft);
    ui.magic = make_entry(QCoreApplication::translate("MainWindow", "Magic"), frame, 10);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Magic"), ui.magic, frame), 0, 2,
        Qt::AlignLeft);
    grid->addWidget(ui.magic, 0, 3, Qt::AlignLeft);

    ui.sym_prefix = make_entry(QCoreApplication::translate("MainWindow", "Symbol prefix"), frame);
    grid->addWidget(make_caption(QCoreApplication::translate("MainWindow", "Symbol prefix"),
                                 ui.sym_prefix, frame),
                    1, 0, Qt::AlignLeft);
    grid->addWidget(ui.sym_prefix, 1, 1);
    ui.sym_suffix = make_entry(QCoreApplication::translate("MainWindow", "Symbol suffix"), frame);
    grid->addWidget(make_caption(QCoreApplication::translate("MainWindow", "Symbol suffix"),
                                 ui.sym_suffix, frame),
                    1, 2, Qt::AlignLeft);
    grid->addWidget(ui.sym_suffix, 1, 3);

    ui.fixed_lot_enabled =
        new QCheckBox(QCoreApplication::translate("MainWindow", "Force fixed lot"), frame);
    ui.fixed_lot_enabled->setAccessibleName(
        QCoreApplication::translate("MainWindow", "Force fixed lot"));
    grid->addWidget(ui.fixed_lot_enabled, 2, 0, Qt::AlignLeft);
    ui.fixed_lot = make_entry(QCoreApplication::translate("MainWindow", "Fixed lot"), frame, 10);
    grid->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Fixed lot"), ui.fixed_lot, frame),
        2, 1, Qt::AlignRight);
    grid->addWidget(ui.fixed_lot, 2, 2, Qt::AlignLeft);
    return frame;
}

QGroupBox* build_actions_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame = make_frame(QCoreApplication::translate("MainWindow", "Actions"), parent);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // The layout's own spacing is zero, so each gap in this row is one of the explicit addSpacing
    // calls below: 10 between neighbouring buttons and 18 before the checkbox.
    row->setSpacing(0);
    ui.connect_mt5 =
        new QPushButton(QCoreApplication::translate("MainWindow", "Connect MT5"), frame);
    ui.connect_hub =
        new QPushButton(QCoreApplication::translate("MainWindow", "Connect HUB"), frame);
    ui.stop_hub =
        new QPushButton(QCoreApplication::translate("MainWindow", "STOP (disconnect)"), frame);
    ui.execution_enabled =
        new QCheckBox(QCoreApplication::translate("MainWindow", "Execution ON"), frame);
    ui.execution_enabled->setAccessibleName(
        QCoreApplication::translate("MainWindow", "Execution ON"));
    ui.clear_logs = new QPushButton(QCoreApplication::translate("MainWindow", "Clear logs"), frame);
    ui.reset_mapping =
        new QPushButton(QCoreApplication::translate("MainWindow", "Reset mapping"), frame);
    row->addWidget(ui.connect_mt5);
    row->addSpacing(10);
    row->addWidget(ui.connect_hub);
    row->addSpacing(10);
    row->addWidget(ui.stop_hub);
    row->addSpacing(18);
    row->addWidget(ui.execution_enabled);
    // Separates the connection controls on the left from the two clean-up buttons on the right.
    row->addStretch(1);
    row->addWidget(ui.clear_logs);
    row->addSpacing(10);
    row->addWidget(ui.reset_mapping);
    return frame;
}

// Six whole rows, measured on a sample row of the list's own font and style.
int live_list_height(QListView* list) {
    // The 4 is padding per row. With a font 16 pixels high, no spacing and a frame of 1, a row is
    // 20 and six rows give 120 + 2 = 122. The list must already have its final font when this is
    // called.
    const int row = list->fontMetrics().height() + 2 * list->spacing() + 4;
    return row * LIVE_LIST_ROWS + 2 * list->frameWidth();
}

QGroupBox* build_live_frame(QWidget* parent, MainWindowUi& ui) {
    auto* frame =
        make_frame(QCoreApplication::translate("MainWindow", "Live events (last)"), parent);
    auto* box = new QVBoxLayout(frame);
    ui.live_list = new QListView(frame);
    ui.live_list->setAccessibleName(QCoreApplication::translate("MainWindow", "Live events"));
    ui.live_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines are cut at the edge rather than bringing a bar that would cover the last row.
    ui.live_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.live_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must come before the height is computed below: until then the list has the frame's bold
    // font, and unbold_children runs only after this function has returned.
    ui.live_list->setFont(base_font());
    // Every row is one line of text in one font: the view need not measure thousands of rows.
    ui.live_list->setUniformItemSizes(true);
    // Six rows at least; a taller window gives the list the rest.
    ui.live_list->setMinimumHeight(live_list_height(ui.live_list));
    box->addWidget(ui.live_list);
    // Works together with the stretch that build_control_tab gives this frame: the other frames
    // keep their height and the list takes what is left over.
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return frame;
}

// Tab follows reading order: top to bottom, left to right, each side-by-side frame read whole.
void set_control_tab_order(const MainWindowUi& ui) {
    // Read pairwise by the loop below, so each widget must exist before this function runs. A new
    // control on the tab needs its place in this list, or Tab will reach it out of reading order.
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
    // Starts at 1 because each step links a widget to the one before it. The casts are needed
    // since setTabOrder takes pointers to non-const widgets.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
}

QWidget* build_control_tab(QWidget* parent, MainWindowUi& ui) {
    auto* scroll = new ContentScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the tab grow with the viewport. Without it the content would stay at its own size, and
    // a larger window would show empty space instead of a longer list.
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the fields, not to the scroller
    // size_main_window casts this pointer back to ContentScrollArea without a check, so the object
    // stored here must stay of that type.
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

    // The two frames have a widget of their own so that their direction can be switched without
    // touching the rest of the column. reflow_settings_pair and size_main_window cast its layout
    // to QBoxLayout, so it must remain one.
    ui.settings_pair = new QWidget(content);
    auto* pair = new QBoxLayout(QBoxLayout::LeftToRight, ui.settings_pair);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(kMargin);
    QGroupBox* hub = build_hub_frame(ui.settings_pair, ui);
    QGroupBox* copy = build_copy_frame(ui.settings_pair, ui);
    // Equal stretch factors share the spare width evenly between the two frames.
    pair->addWidget(hub, 1);
    pair->addWidget(copy, 1);
    stack->addWidget(ui.settings_pair);

    QGroupBox* actions = build_actions_frame(content, ui);
    stack->addWidget(actions);
    QGroupBox* live = build_live_frame(content, ui);
    stack->addWidget(live, 1);
    column->addWidget(content, 1);

    // Runs when the five frames are complete, because unbold_children reaches only widgets that
    // already exist.
    for (QGroupBox* frame : {mt5, hub, copy, actions, live}) unbold_children(frame);
    set_control_tab_order(ui);
    // Comes last: QScrollArea expects the widget's layout to be in place when it is handed over,
    // and takes ownership of the widget.
    scroll->setWidget(tab);
    return scroll;
}

QWidget* build_debug_tab(QWidget* parent, MainWindowUi& ui) {
    auto* tab = new QWidget(parent);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMargin);

    auto* diagnostics =
        make_frame(QCoreApplication::translate("MainWindow", "Startup diagnostics"), tab);
    auto* diag_box = new QVBoxLayout(diagnostics);
    diag_box->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    diag_box->addWidget(
        new QLabel(QCoreApplication::translate("MainWindow", STARTUP_NOTE), diagnostics));
    // This frame is not in build_control_tab's loop, so its children get the normal font back
    // here.
    unbold_children(diagnostics);
    column->addWidget(diagnostics);

    auto* level_row = new QHBoxLayout();
    level_row->setSpacing(8);
    ui.console_level = new QComboBox(tab);
    level_row->addWidget(make_caption(QCoreApplication::translate("MainWindow", "Console level"),
                                      ui.console_level, tab));
    ui.console_level->setEditable(false);
    // These names are not translated, unlike the captions around them, so the item text is the
    // same in each language. INFO comes first and is therefore the initial selection.
    ui.console_level->addItems(
        {QStringLiteral("INFO"), QStringLiteral("WARNING"), QStringLiteral("ERROR")});
    ui.console_level->setAccessibleName(QCoreApplication::translate("MainWindow", "Console level"));
    level_row->addWidget(ui.console_level);
    ui.apply_level = new QPushButton(QCoreApplication::translate("MainWindow", "Apply"), tab);
    ui.clear_console = new QPushButton(QCoreApplication::translate("MainWindow", "Clear"), tab);
    level_row->addWidget(ui.apply_level);
    level_row->addWidget(ui.clear_console);
    level_row->addSpacing(16);
    ui.console_search = make_entry(QCoreApplication::translate("MainWindow", "Search"), tab, 18);
    ui.console_search->setClearButtonEnabled(true);
    level_row->addWidget(
        make_caption(QCoreApplication::translate("MainWindow", "Search"), ui.console_search, tab));
    level_row->addWidget(ui.console_search);
    level_row->addStretch(1);
    ui.open_log_folder =
        new QPushButton(QCoreApplication::translate("MainWindow", "Open log folder"), tab);
    level_row->addWidget(ui.open_log_folder);
    column->addLayout(level_row);

    // Left empty here: it is a place for the console widget, and the stretch of 1 gives whatever
    // is put in it the rest of the tab's height.
    ui.console_slot = new QVBoxLayout();
    ui.console_slot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(ui.console_slot, 1);
    return tab;
}

}  // namespace

QString hub_examples_text() {
    return QCoreApplication::translate(
        "MainWindow", "Examples: 127.0.0.1:5005  |  192.168.1.50:5005  |  0.tcp.ngrok.io:12345");
}

// An empty spoken text makes the visible text the accessible name. A label that needs a longer
// spoken form must get it at each call, since one call without it replaces the earlier name.
void show_value(QLabel* label, const QString& text, const QString& spoken) {
    if (!label) return;
    label->setText(text);
    // A changed name is announced to assistive technology (NameChanged) by Qt itself.
    label->setAccessibleName(spoken.isEmpty() ? text : spoken);
}

QString autotrading_spoken(const QString& value) {
    // Both texts are filled in by one arg call, so a percent sign followed by a digit inside the
    // value is not taken for a placeholder.
    return QStringLiteral("%1: %2").arg(
        QCoreApplication::translate("MainWindow", AUTOTRADING_LABEL), value);
}

void paint_chip(QLabel* chip, bool on) {
    if (!chip) return;
    // Replaces the chip's whole style sheet, as paint_chip_waiting does, so the latest of the two
    // calls decides the colour. Both use the same padding, which keeps the chip's size steady when
    // its state changes.
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; padding: 4px 10px; }")
            .arg(QLatin1String(on ? CHIP_ON_COLOR : CHIP_OFF_COLOR)));
}

void paint_chip_waiting(QLabel* chip) {
    if (!chip) return;
    // White on this amber is above 4.5:1.
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: #8a5a00; color: white; padding: 4px 10px; }"));
}

// Shows the reason a field is not valid, or clears the mark when the problem is empty. The reason
// goes to the tooltip and to the accessible description, so it does not depend on seeing the red
// border.
void mark_field(QLineEdit* entry, const QString& problem) {
    if (!entry) return;
    const bool bad = !problem.isEmpty();
    // Setting a style sheet makes Qt restyle the widget, so a repeated check with the same result
    // stops here. A fresh entry has no "invalid" property, which reads as false, and no tooltip,
    // so an empty problem changes nothing. A new reason on a field already marked does go through.
    if (entry->property("invalid").toBool() == bad && entry->toolTip() == problem) return;
    entry->setProperty("invalid", bad);
    entry->setToolTip(problem);
    entry->setAccessibleDescription(problem);
    entry->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 2px solid #b00020; }")
                             : QString());
}

// Uses the frames' minimum widths, which do not depend on the present direction, so the choice
// cannot flip back and forth at one width.
void reflow_settings_pair(MainWindowUi& ui, int width) {
    if (!ui.settings_pair) return;
    auto* pair = static_cast<QBoxLayout*>(ui.settings_pair->layout());
    // Starts from the single gap between the two frames. With a gap of 10 and minimum widths of
    // 400 and 420 the pair needs 830; the margins take 20 more, so a width of 850 puts them side
    // by side and 849 stacks them.
    int side_by_side = pair->spacing();
    for (int i = 0; i < pair->count(); ++i) {
        if (QWidget* w = pair->itemAt(i)->widget()) side_by_side += w->minimumSizeHint().width();
    }
    // The frames get the tab's width less the content's margins.
    const auto wanted =
        width - 2 * kMargin >= side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // An unchanged direction is left alone, which spares a new layout pass at each resize.
    if (pair->direction() != wanted) pair->setDirection(wanted);
}

// Sets the style and font of the whole application, not just of this window. A failure part way
// keeps what was set before it, and the window is still built.
void apply_look(QWidget* window) {
    try {
        // Native Windows themes first, then the portable one; the default stays when none exists.
        const QStringList available = QStyleFactory::keys();
        // The first name that exists wins, so the order is the preference. The comparison ignores
        // case because Qt may report a key as "Fusion".
        for (const char* name : {"windowsvista", "windows", "fusion"}) {
            const QString wanted = QString::fromLatin1(name);
            if (available.contains(wanted, Qt::CaseInsensitive)) {
                QApplication::setStyle(QStyleFactory::create(wanted));
                break;
            }
        }
        // Segoe UI where it exists (the Windows desktop font), at the desktop's size.
        QFont font = QApplication::font();
        // The previous family stays second, as the fallback where Segoe UI is not installed.
        font.setFamilies({QStringLiteral("Segoe UI"), font.family()});
        // A font of 8.25 points becomes 9, while one of 11 stays. A font sized in pixels reports
        // -1 here, so it is set to 9 points as well.
        if (font.pointSizeF() < 9) font.setPointSize(9);
        QApplication::setFont(font);
        window->setFont(font);
        // Set on the window, so it reaches the push buttons in both tabs; a style sheet set on a
        // chip or an entry applies on top of it.
        window->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 10px; }"));
    } catch (...) {
        // The window is built with the default look.
    }
}

// To be called once per window, because a widget takes only one layout. The tabs get the stretch,
// so the status line keeps its own height below them.
void build_main_window_ui(QWidget* window, MainWindowUi& ui) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    ui.tabs = new QTabWidget(window);
    ui.tabs->addTab(build_control_tab(ui.tabs, ui),
                    QCoreApplication::translate("MainWindow", "Control"));
    ui.tabs->addTab(build_debug_tab(ui.tabs, ui),
                    QCoreApplication::translate("MainWindow", "Debug"));
    outer->addWidget(ui.tabs, 1);

    // The status line stays in view whatever the tab and however small the screen.
    ui.status = new QLabel(window);
    // One line that never widens the window: a long reason is in the tooltips too.
    ui.status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui.status->setContentsMargins(kMargin, 4, kMargin, 6);
    show_value(ui.status, QCoreApplication::translate(
                              "MainWindow", "MT5: disconnected | HUB: disconnected | Mapping: 0"));
    outer->addWidget(ui.status);
}

// Measures the content both stacked and side by side, chooses the arrangement and the scrolling
// directions that suit the screen, then sets the minimum and opening sizes. The UI must be built
// first.
void size_main_window(QWidget* window, MainWindowUi& ui) {
    QScreen* screen = window->screen();
    // Without a screen the room is 16384 by 16384, so in practice nothing is limited by it.
    QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
    // The title bar and borders come on top of the window's own size.
    const int frame = window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // Only the right and bottom edges move, so topLeft is still the screen's usable corner for the
    // move at the end. With 1920 by 1040 available, a frame of 1 and a title bar of 30, the room
    // is 1918 by 1008.
    room.adjust(0, 0, -2 * frame,
                -(window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * frame));

    // The HUB and Copy settings frames stand side by side where the screen has room for it,
    // stacked otherwise. Where even the stacked Control tab cannot fit, that direction scrolls
    // instead of squeezing.
    auto* scroll = static_cast<ContentScrollArea*>(ui.control_scroll);
    auto* pair = ui.settings_pair ? static_cast<QBoxLayout*>(ui.settings_pair->layout()) : nullptr;
    if (scroll && window->layout()) {
        // Both directions are held while measuring, because a scrolling direction would report the
        // scroll area's small minimum instead of what the content needs.
        scroll->hold_content(Qt::Horizontal | Qt::Vertical);
        if (pair) pair->setDirection(QBoxLayout::TopToBottom);
        // Activating after each change of direction makes the layouts recompute; otherwise the
        // hint read next could still describe the former arrangement.
        window->layout()->activate();
        const QSize stacked = window->minimumSizeHint();
        if (pair) pair->setDirection(QBoxLayout::LeftToRight);
        window->layout()->activate();
        QSize needed = window->minimumSizeHint();
        // If side by side needs 1150 and the room is 1000, the frames are stacked and the stacked
        // size measured above is used again.
        if (pair && needed.width() > room.width()) {
            pair->setDirection(QBoxLayout::TopToBottom);
            needed = stacked;
        }
        // Starts empty, so a direction that does not fit is left to scroll.
        Qt::Orientations held;
        if (needed.width() <= room.width()) held |= Qt::Horizontal;
        // A window narrowed later stacks the frames: their height must fit too.
        if (std::max(needed.height(), stacked.height()) <= room.height()) held |= Qt::Vertical;
        // Replaces the temporary setting used for measuring. The activation after it is needed
        // because the minimum and opening sizes below are read from the window's hints.
        scroll->hold_content(held);
        window->layout()->activate();
    }

    const QSize floor(WINDOW_FLOOR_WIDTH, WINDOW_FLOOR_HEIGHT);
    // Bounding comes last, so on a small screen the room wins over the floor and the window can
    // still be shown whole.
    const QSize minimum = window->minimumSizeHint().expandedTo(floor).boundedTo(room.size());
    // Takes the larger of the content's preferred size and the usual opening size, then cuts it to
    // the room. The minimum already lies within the room, so that cut cannot take the window below
    // it.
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
