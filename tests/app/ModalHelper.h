#pragma once
// Helpers of the viewer tests: driving a modal window of the code under
// test, finding named children, saving screenshots.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <source_location>

// Acts on a modal window of the code under test. The watch belongs to the
// scope that makes it and stops when that scope ends, so nothing it captured
// by reference is touched after the test function is over, however slowly
// the window came or did not come. A window it waited for and never saw
// fails the test; so does any window shown while a None() watch lives.
//
//     ModalWatch watch([&](QWidget *modal) { ...; modal->close(); });
//     TProgramDialogs().ShowAbout(false);
class ModalWatch {
public:
    using Act = std::function<void(QWidget *)>;
    using Match = std::function<bool(QWidget *)>;

    // Calls act once, on the first visible modal window that match accepts
    // (any, without match).
    [[nodiscard]] explicit ModalWatch(Act act, Match match = {},
                                      std::source_location where = std::source_location::current())
        : ModalWatch(std::move(act), std::move(match), true, where)
    {
    }
    // No modal window may show while it lives; one that does is closed.
    [[nodiscard]] static ModalWatch None(std::source_location where = std::source_location::current())
    {
        return ModalWatch(
            [where](QWidget *modal) {
                QTest::qFail(qPrintable(QStringLiteral("a modal window showed: \"%1\"").arg(modal->windowTitle())),
                             where.file_name(), int(where.line()));
                Dismiss(modal);
            },
            {}, false, where);
    }

    ModalWatch(const ModalWatch &) = delete;
    ModalWatch &operator=(const ModalWatch &) = delete;
    ModalWatch(ModalWatch &&) = default;
    ModalWatch &operator=(ModalWatch &&) = delete;

    ~ModalWatch()
    {
        if (!m_state)
            return;
        m_state->timer.stop();
        if (m_state->expected && !m_state->seen && !QTest::currentTestFailed())
            QTest::qFail("the modal window this watch waited for never showed", m_state->where.file_name(),
                         int(m_state->where.line()));
    }

    bool Seen() const { return m_state->seen; }

    // Closes a modal window; a dialog is rejected.
    static void Dismiss(QWidget *modal)
    {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

private:
    struct State {
        QTimer timer;
        Act act;
        Match match;
        bool expected = true;
        bool seen = false;
        std::source_location where;
    };

    ModalWatch(Act act, Match match, bool expected, std::source_location where)
        : m_state(std::make_unique<State>())
    {
        State *s = m_state.get();
        s->act = std::move(act);
        s->match = std::move(match);
        s->expected = expected;
        s->where = where;
        QObject::connect(&s->timer, &QTimer::timeout, [s] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || (s->match && !s->match(modal)))
                return;
            s->timer.stop();
            s->seen = true;
            QPointer<QWidget> shown(modal);
            s->act(modal);
            // A check that failed inside act returned before it closed the
            // window: close it, or the code under test waits on it for ever.
            if (shown && shown->isVisible() && QTest::currentTestFailed())
                Dismiss(shown);
        });
        s->timer.start(5);
    }

    std::unique_ptr<State> m_state;
};

// A named child of a window; a missing one ends the test program.
template <class T>
T *Child(QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

// Saves a grab of w under TEVIX_SCREENSHOT_DIR when it is set.
inline void Shot(QWidget &w, const QString &name)
{
    const QString dir = qEnvironmentVariable("TEVIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QApplication::processEvents();
    w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
