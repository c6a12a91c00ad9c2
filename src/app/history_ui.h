#pragma once
// The window's history parts in one place, so that the window's own code only hands them what
// they need: the store behind the engine (history/history_sink.h), the History tab, and the
// tray with its notifications.

#include <memory>
#include <string>

#include "engine/app_paths.h"
#include "engine/copy_engine.h"
#include "history/history_sink.h"

class QCheckBox;
class QTabWidget;
class QWidget;

namespace copier::app {

class CopierTray;
class HistoryTab;

class HistoryUi {
  public:
    // After the window's widgets exist and before the engine starts, with the store the
    // start-up opened (runtime/runtime.h): adds the History tab to `tabs` and puts up the tray.
    // `execution` is the switch the tray's stop/resume turns.
    HistoryUi(QWidget* window, QTabWidget* tabs, QCheckBox* execution,
              std::shared_ptr<history::HistorySink> sink, const engine::AppPaths& paths);
    ~HistoryUi();

    void take_batch(const engine::ViewBatch& batch);
    void update_available(const std::string& version);
    // The window is being closed: true when it went to the tray instead.
    bool hide_instead_of_close();

    HistoryTab* tab() const { return tab_; }
    CopierTray* tray() const { return tray_.get(); }
    history::HistorySink& sink() const { return *sink_; }

  private:
    QWidget* window_;
    std::shared_ptr<history::HistorySink> sink_;
    HistoryTab* tab_ = nullptr;
    std::unique_ptr<CopierTray> tray_;
    bool quitting_ = false;
};

}  // namespace copier::app
