#pragma once
// The discovery dialog's window. The discovery runs in TFindServerController
// (data/FindServer.h) and what each gesture does is in FindServerDialogRules.h;
// this window shows the controller's form and passes the user's gestures on. It stays hidden ("transparent") until the controller
// shows a page, and has no close box: Escape and the window manager's close
// ask the controller, which may refuse.

#include "app/FindServerDialogRules.h"
#include "data/FindServer.h"

#include <QDialog>
#include <QEventLoop>

#include <memory>

namespace Ui {
class TformFindDatabaseServer;
}

class TformFindDatabaseServer : public QDialog, public IFindServerView {
    Q_OBJECT
public:
    explicit TformFindDatabaseServer(TFindServerController &controller, QWidget *parent = nullptr);
    ~TformFindDatabaseServer() override;

    void Changed() override;
    void RunModal() override;
    void EndModal() override;
    void FocusAddress() override;

    Ui::TformFindDatabaseServer *ui() const { return m_ui.get(); }
    TFindServerDialogRules &Rules() { return m_rules; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeOnScreen();
    void fitContents();

    std::unique_ptr<Ui::TformFindDatabaseServer> m_ui;
    TFindServerController &m_controller;
    TFindServerDialogRules m_rules;
    QEventLoop m_loop;
    bool m_updating = false;
    bool m_ended = false;
    bool m_placed = false;
};

// The discovery with this window as its view.
class TWidgetDiscoveryPlatform : public TQtDiscoveryPlatform {
public:
    std::unique_ptr<IFindServerView> CreateView(TFindServerController &controller) override;
};

// Installs the window and ConnectToDataServer as the practice data module's
// finder; call once at start-up, before the server is looked for.
void InstallDiscoveryWindow();
