#pragma once
// Texts a window cuts, as a user would see them: a label, button or check box
// smaller than its text needs or reaching past the window's edge, a wrapped
// label shorter than its lines, a box that shows a long text from its end.

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <QtTest>

inline QStringList CutTexts(const QWidget &window)
{
    QStringList cut;
    const auto widgets = window.findChildren<QWidget *>();
    for (const QWidget *w : widgets) {
        if (!w->isVisibleTo(&window))
            continue;
        QSize need;
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            if (label->text().isEmpty())
                continue;
            need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
            if (button->text().isEmpty())
                continue;
            need = button->sizeHint();
        } else if (const auto *box = qobject_cast<const QLineEdit *>(w)) {
            const int room = box->contentsRect().width() - 8;
            if (box->fontMetrics().horizontalAdvance(box->text()) > room && box->cursorPosition() != 0 && !box->hasFocus())
                cut << w->objectName() + QStringLiteral(" shows its text from the end");
            continue;
        } else {
            continue;
        }
        const QRect inWindow(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (w->width() < need.width() || w->height() < need.height())
            cut << QStringLiteral("%1 is %2x%3, needs %4x%5")
                       .arg(w->objectName())
                       .arg(w->width())
                       .arg(w->height())
                       .arg(need.width())
                       .arg(need.height());
        else if (!window.rect().contains(inWindow))
            cut << QStringLiteral("%1 reaches past the window's edge").arg(w->objectName());
    }
    return cut;
}

// The rows of a layout test: the usual font and a larger one ("scale").
inline void AddFontScales()
{
    QTest::addColumn<qreal>("scale");
    QTest::newRow("default font") << 1.0;
    QTest::newRow("larger font") << 1.5;
}

// The application font made larger while the object lives (windows made
// meanwhile take it).
class LargerFont {
public:
    explicit LargerFont(qreal scale) : m_saved(QApplication::font())
    {
        QFont f = m_saved;
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * scale);
        else
            f.setPixelSize(qRound(f.pixelSize() * scale));
        QApplication::setFont(f);
    }
    ~LargerFont() { QApplication::setFont(m_saved); }
    LargerFont(const LargerFont &) = delete;
    LargerFont &operator=(const LargerFont &) = delete;

private:
    QFont m_saved;
};
