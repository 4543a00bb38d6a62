#pragma once
// The About box: product, version, copyright, trademarks and maker, read from
// the program's version values.

#include <QDialog>

#include <memory>

class IVersionResource;
namespace Ui {
class TformAbout;
}

class TformAbout : public QDialog {
    Q_OBJECT
public:
    explicit TformAbout(QWidget *parent = nullptr);
    ~TformAbout() override;

    void LoadVersionInfo(); // from VersionResource()
    void LoadVersionInfo(const IVersionResource &resource);

public slots:
    void btnCloseClick();

private:
    std::unique_ptr<Ui::TformAbout> ui;
};

void ShowAbout(bool boShowAdditionalCopyright);
