#pragma once
// The login dialog of the main window's protected actions.

#include "app/ClosingDialog.h"

#include <memory>

class QTimer;
namespace Ui {
class TformUserLogin;
}

class TformUserLogin : public TClosingDialog {
    Q_OBJECT
public:
    explicit TformUserLogin(QWidget *parent = nullptr);
    ~TformUserLogin() override;

    Ui::TformUserLogin *ui() const { return m_ui.get(); }
    bool LoginPressed() const { return FLoginPressed; }

    void btnLoginClick();
    void btnCancelClick();
    void edLoginNameChange();
    // The blink of "Login Failed!" (its timer's handler).
    void BlinkTick();
    bool BlinkOn() const { return m_blinkOn; }
    QTimer *BlinkTimer() const { return m_blink; }

protected:
    // With Login pressed, closes only on a successful login.
    bool FormCloseQuery() override;
    void EscapePressed() override { btnCancelClick(); }
    void Closing() override;

private:

    std::unique_ptr<Ui::TformUserLogin> m_ui;
    QTimer *m_blink = nullptr;
    bool m_blinkOn = true;
    bool FLoginPressed = false;
};

// True when somebody is logged in, asking for a login when nobody is.
bool CheckUserLogin();
