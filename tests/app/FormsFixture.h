#pragma once
// Shared by the tests of the users, partner and settings windows: screenshots,
// children by name, and a driver that answers modal dialogs as they open.

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <source_location>

namespace forms {

// With TEVIX_SCREENSHOT_DIR set, saves a grab of the window.
inline void Shot(QWidget &w, const QString &name)
{
    const QString dir = qEnvironmentVariable("TEVIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    if (!w.isVisible())
        w.show();
    QApplication::processEvents();
    w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

template <class T>
T *Child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

// Types a new user into the user editor (a TformUserEntry) and presses Save.
template <class Editor>
void SaveNewUser(Editor &editor, const QString &fullName, const QString &login, const QString &password)
{
    editor.ui()->edFullName->setText(fullName);
    editor.ui()->edLoginName->setText(login);
    editor.ui()->edPassword->setText(password);
    editor.ui()->edConfirmPassword->setText(password);
    Shot(editor, QStringLiteral("firstrun-editor"));
    editor.ui()->btnSave->click();
}

// Calls answer with each new modal window while it lives (polling the event
// loop); answer acts on it (fills boxes, presses buttons). A driver that saw
// no window fails the test; a window left up by a failed check is closed.
class ModalDriver : public QObject {
public:
    explicit ModalDriver(std::function<void(QWidget *)> answer,
                         std::source_location where = std::source_location::current())
        : m_answer(std::move(answer)), m_where(where)
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Marked on the window itself: a later dialog may reuse the address.
            QWidget *w = QApplication::activeModalWidget();
            if (!w || w->property("forms.answered").toBool())
                return;
            w->setProperty("forms.answered", true);
            ++m_answered;
            QPointer<QWidget> shown(w);
            m_answer(w);
            if (shown && QApplication::activeModalWidget() == shown && QTest::currentTestFailed()) {
                shown->close();
                return;
            }
            // A refused close leaves the same window up: let it be answered again.
            if (QApplication::activeModalWidget() == w)
                w->setProperty("forms.answered", false);
        });
        m_timer.start();
    }
    ~ModalDriver() override
    {
        m_timer.stop();
        if (!m_answered && !QTest::currentTestFailed())
            QTest::qFail("no modal window showed while this driver lived", m_where.file_name(), int(m_where.line()));
    }

private:
    std::function<void(QWidget *)> m_answer;
    std::source_location m_where;
    int m_answered = 0;
    QTimer m_timer;
};

} // namespace forms
