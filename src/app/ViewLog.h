/*
 * Declares the read-only dialog that shows one transfer's log lines, and the free function that
 * opens it modally.
 */
#pragma once
// The protocol lines of one transfer, read-only.

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class TformViewLog;
}

class TformViewLog : public QDialog {
    Q_OBJECT
public:
    explicit TformViewLog(QWidget *parent = nullptr);
    // Declared out of line because Ui::TformViewLog is incomplete here, and unique_ptr needs the
    // full type to delete it.
    ~TformViewLog() override;

    void SetLines(const QStringList &lines);
    QStringList Lines() const;

public slots:
    void btnCloseClick();

private:
    std::unique_ptr<Ui::TformViewLog> ui;
};

void ShowTransmissionLog(const QStringList &lines);
