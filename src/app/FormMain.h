#pragma once
// The main window: the server's control panel. Its state and rules live in
// TServerControl; this class binds the controls of FormMain.ui to it.

#include "app/ServerControl.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPushButton;
class QTimer;
class TTableGridModel;
namespace Ui {
class TformMain;
}

class TformMain : public QWidget {
    Q_OBJECT
public:
    // control: the server object to bind (not owned); null makes one of its own.
    explicit TformMain(TServerControl *control = nullptr, QWidget *parent = nullptr);
    ~TformMain() override;

    TServerControl &Control() { return *m_control; }
    TTableGridModel *LogModel() { return m_logModel; }
    // Restores, raises and activates the window (a second copy asked for it).
    void Activate();

    QAction *actExit = nullptr;
    QAction *actStartStop = nullptr;
    QAction *actAbout = nullptr;
    QAction *actSettings = nullptr;
    QAction *actClearLog = nullptr;
    QAction *actShow = nullptr;
    QAction *actCreateMessage = nullptr;
    QAction *actMessageList = nullptr;
    QAction *actLogInOut = nullptr;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAction *MakeAction(const char *name, const QString &caption, std::function<void()> handler);
    void Bind(QPushButton *button, QAction *action);
    void ShowState();
    void ShowStatusTip();
    void SyncLog();
    void CatchUpLog();
    void FitColumns();
    void LinkClicked(const QModelIndex &index);

    std::unique_ptr<Ui::TformMain> ui;
    std::unique_ptr<TServerControl> m_ownControl;
    TServerControl *m_control;
    QObject *m_actionList = nullptr;
    TTableGridModel *m_logModel = nullptr;
    QMenu *m_gridMenu = nullptr;
    QMenu *m_trayMenu = nullptr;
    QTimer *m_clock = nullptr;
    class TStatusProgress;
    std::unique_ptr<TStatusProgress> m_progress;
};

// The logo of the left column, drawn by the program.
QPixmap TevixLogo(int width);
