#include "app/ui_turns.h"

#include <deque>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include "app/crash_handlers.h"

namespace copier::app {
namespace {

// Below Qt::LowEventPriority, at which Qt posts repaint requests.
constexpr int TURN_PRIORITY = Qt::LowEventPriority - 1;

const QEvent::Type TURN_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

class UiTurns : public QObject {
  public:
    // Never destroyed: worker threads may hand over work until the process ends.
    static UiTurns* instance() {
        static UiTurns* turns = [] {
            auto* t = new UiTurns;
            if (QCoreApplication* app = QCoreApplication::instance())
                t->moveToThread(app->thread());
            return t;
        }();
        return turns;
    }

    void queue(QObject* context, std::function<void()> turn) {
        std::lock_guard lock(mutex_);
        turns_.push_back({QPointer<QObject>(context), context != nullptr, std::move(turn)});
        if (!posted_) post_locked();
    }

  protected:
    bool event(QEvent* e) override {
        Turn next;
        {
            // Taken before the event is read: the posting thread made it under this lock, and
            // the lock of Qt's own event queue is invisible to the thread sanitizer.
            std::unique_lock lock(mutex_);
            if (e->type() != TURN_EVENT) {
                lock.unlock();
                return QObject::event(e);
            }
            posted_ = false;
            if (turns_.empty()) return true;
            next = std::move(turns_.front());
            turns_.pop_front();
            // The next turn is queued now, not when this one ends, so that a modal loop
            // inside this turn still runs it; its priority keeps it behind what this turn's
            // time brings in.
            if (!turns_.empty()) post_locked();
        }
        if (next.has_context && next.context.isNull()) return true;
        try {
            next.call();
        } catch (...) {
            report_ui_callback_failure(std::current_exception());
        }
        return true;
    }

  private:
    struct Turn {
        QPointer<QObject> context;
        bool has_context = false;
        std::function<void()> call;
    };

    void post_locked() {
        if (QCoreApplication::instance() == nullptr) return;  // no loop to run it
        posted_ = true;
        QCoreApplication::postEvent(this, new QEvent(TURN_EVENT), TURN_PRIORITY);
    }

    std::mutex mutex_;
    std::deque<Turn> turns_;
    bool posted_ = false;
};

}  // namespace

void queue_ui_turn(QObject* context, std::function<void()> turn) {
    UiTurns::instance()->queue(context, std::move(turn));
}

}  // namespace copier::app
