#pragma once
// Helpers of the viewer tests: driving a modal window of the code under
// test, finding named children, saving screenshots.

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <functional>

// Calls act(modal widget) as soon as a modal window shows; stops after
// timeoutMs of the event loop so a missing window cannot hang a test.
inline void WhenModal(std::function<void(QWidget *)> act, int timeoutMs = 5000)
{
    auto *timer = new QTimer;
    auto left = std::make_shared<int>(timeoutMs / 10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, left] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (--*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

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
