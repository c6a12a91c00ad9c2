#include "app/history_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QWidget>

#include "app/history_tab.h"
#include "app/tray.h"

namespace copier::app {

std::shared_ptr<history::HistorySink> HistoryUi::install(engine::EngineOptions& options) {
    return history::HistorySink::install(options);
}

HistoryUi::HistoryUi(QWidget* window, QTabWidget* tabs, QCheckBox* execution,
                     std::shared_ptr<history::HistorySink> sink, const engine::AppPaths& paths,
                     logging::LoggerPtr log)
    : window_(window), sink_(std::move(sink)) {
    sink_->open(paths.settings_path, std::move(log));
    tab_ = new HistoryTab(sink_->path(), tabs);
    tabs->addTab(tab_, HistoryTab::tr("History"));

    CopierTray::Hooks hooks;
    hooks.show_window = [window] {
        QApplication::setQuitOnLastWindowClosed(true);
        window->showNormal();
        window->raise();
        window->activateWindow();
    };
    hooks.copying_on = [execution] { return execution->isChecked(); };
    hooks.set_copying = [execution](bool on) { execution->setChecked(on); };
    hooks.quit = [this, window] {
        quitting_ = true;
        QApplication::setQuitOnLastWindowClosed(true);
        window->close();
    };
    tray_ = std::make_unique<CopierTray>(window, paths.settings_path.parent_path() / "ui.json",
                                         std::move(hooks));
}

HistoryUi::~HistoryUi() = default;

void HistoryUi::take_batch(const engine::ViewBatch& batch) {
    if (!batch.signals.empty()) tab_->records_finished(batch.signals);
    tray_->take_batch(batch);
}

void HistoryUi::update_available(const std::string& version) {
    tray_->update_available(version);
}

bool HistoryUi::hide_instead_of_close() {
    if (quitting_ || !tray_->hide_instead_of_close()) return false;
    // A dialog closed while the window is in the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    window_->hide();
    return true;
}

void HistoryUi::engine_closed(const engine::CloseOutcome& outcome) {
    // A terminal call left running: the process ends without destructors; the store's last
    // rows are written by its writer meanwhile, as far as it gets.
    if (!outcome.terminal_call_left_running) sink_->close();
}

}  // namespace copier::app
