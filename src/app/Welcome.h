#pragma once
// The welcome of the first run: "Continue" is the only way out.

#include <QDialog>

#include <memory>

namespace Ui {
class TformWelcome;
}

class TformWelcome : public QDialog {
    Q_OBJECT
public:
    explicit TformWelcome(QWidget *parent = nullptr);
    ~TformWelcome() override;

    Ui::TformWelcome *ui() const { return m_ui.get(); }
    void RzButton1Click();
    // Esc and the window manager's close both arrive here: ignored.
    void reject() override {}

private:
    std::unique_ptr<Ui::TformWelcome> m_ui;
};

void ShowWelcome();
