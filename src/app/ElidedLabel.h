#pragma once
// A label of one line whatever its text: a text wider than the label is cut
// with an ellipsis where it is drawn (text() stays whole), so the label never
// grows taller or wider and nothing around it moves. Parts of the text may
// be named to give way in order: first a cut part (a reason), at its end
// and never before its start; then a leading part that may go whole; last
// what stands before the cut part, from its own start.

#include <QLabel>

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The leading part that may go (its length) and the part of text() cut
    // first (from, length; from below 0: none), in UTF-16 units. Kept until
    // the next call.
    void SetParts(qsizetype dropLength, qsizetype cutFrom, qsizetype cutLength);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the label's present width.
    QString ShownText() const;
    bool Elided() const { return ShownText() != text(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString Fitted(int width) const;

    qsizetype m_dropLength = 0;
    qsizetype m_cutFrom = -1;
    qsizetype m_cutLength = 0;
};
