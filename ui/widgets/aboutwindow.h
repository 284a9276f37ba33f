#pragma once
// The About page of the main window: a title window holding the About content. It
// opens the user agreement, the privacy policy and the open-source licences itself
// (with a local text file when no browser opens) and passes the update and web
// site buttons on to the main window.

#include "utils/desktopopener.h"
#include "widgets/titledwindow.h"

class AboutWidget;

class AboutWindow : public TitledWindow
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);
    ~AboutWindow() override;

    void onOpenUserLicense();
    void onOpenPrivacyLicense();
    void onOpenOSLicense();

    // How the documents are opened; tests replace its ways.
    DesktopOpener &opener() { return desktopOpener; }

signals:
    void checkUpdate();
    void openWebsite();

private:
    void initWidgets();
    void initConnections();
    void openWebDocument(const QString &address);

    AboutWidget *aboutWidget;
    DesktopOpener desktopOpener;
};
