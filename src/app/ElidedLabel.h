#pragma once
// A label of one line whatever its text: a text wider than the label is cut
// with an ellipsis where it is drawn (text() stays whole), so the label never
// grows taller or wider and nothing around it moves.

#include <QLabel>

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the label's present width.
    QString ShownText() const;
    bool Elided() const { return ShownText() != text(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
