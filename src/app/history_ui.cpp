/*
 * Builds the History tab and the tray, then passes engine batches and update notices on to them.
 * The tray acts on the window through hooks that show it, switch copying or quit. Hiding turns
 * Qt's quit-on-last-window flag off, and the show and quit hooks turn it on again.
 */
#include "app/history_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QWidget>

#include "app/history_tab.h"
#include "app/tray.h"

namespace copier::app {

HistoryUi::HistoryUi(QWidget* window, QTabWidget* tabs, QCheckBox* execution,
                     std::shared_ptr<history::HistorySink> sink, const engine::AppPaths& paths)
    : window_(window), sink_(std::move(sink)) {
    // The parameter sink has been moved from, so the path is read through sink_.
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
    // quitting_ is set before close(), so that hide_instead_of_close() returns false from then on.
    hooks.quit = [this, window] {
        quitting_ = true;
        QApplication::setQuitOnLastWindowClosed(true);
        window->close();
    };
    tray_ = std::make_unique<CopierTray>(window, paths.settings_path.parent_path() / "ui.json",
                                         std::move(hooks));
}

// Defined here because unique_ptr needs the complete CopierTray to delete it.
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

}  // namespace copier::app
