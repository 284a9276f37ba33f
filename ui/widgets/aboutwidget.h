#pragma once
// The About page's content: logo, name, version, three document links and two
// buttons. It only reports what the user clicks; the About window acts on it.

#include <QWidget>

namespace Ui {
class AboutWidget;
}

class AboutWidget : public QWidget
{
    Q_OBJECT
public:
    explicit AboutWidget(QWidget *parent = nullptr);
    ~AboutWidget() override;

signals:
    void checkUpdate();
    void openWebsite();
    void openOSLicense();
    void openUserLicense();
    void openPrivacyLicense();

private:
    Ui::AboutWidget *ui;
};
