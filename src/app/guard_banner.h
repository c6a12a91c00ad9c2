#pragma once
// The red banner the window shows while the daily loss guard holds: what tripped it and a
// Resume copying button, which hands the press to the engine. Hidden otherwise.

#include <functional>

#include <QFrame>
#include <QString>

#include "engine/engine_view.h"

class QLabel;
class QPushButton;

namespace copier::app {

class GuardBanner : public QFrame {
  public:
    // `resume` runs on a press of Resume copying (already wrapped against failures).
    GuardBanner(std::function<void()> resume, QWidget* parent = nullptr);

    void show_state(const engine::EngineState& state);

    QLabel* text() const { return text_; }
    QPushButton* resume_button() const { return resume_; }

  private:
    QLabel* text_ = nullptr;
    QPushButton* resume_ = nullptr;
};

// The banner's words for a trip.
QString guard_banner_text(const engine::GuardTrip& trip);
// "Skipped signals: N"
QString skipped_count_text(std::size_t count);

}  // namespace copier::app
