/*
 * Builds the About content from its designer form, loads the logo from resources and fills the
 * version label's placeholder with the application version. Every button click and link activation
 * is forwarded as a signal without arguments. The widget owns the form object and deletes it.
 */
#include "widgets/aboutwidget.h"

#include "ui_aboutwidget.h"

#include <QCoreApplication>
#include <QPixmap>

AboutWidget::AboutWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::AboutWidget)
{
    ui->setupUi(this);
    ui->logoLabel->setPixmap(QPixmap(QStringLiteral(":/aboutDialog/resources/about_icon.png")));
    // The form's label text needs a %1 placeholder; without one, arg leaves the text unchanged.
    ui->versionLabel->setText(ui->versionLabel->text().arg(QCoreApplication::applicationVersion()));

    connect(ui->checkUpdateButton, &QPushButton::clicked, this, [this] { emit checkUpdate(); });
    connect(ui->websiteButton, &QPushButton::clicked, this, [this] { emit openWebsite(); });
    // The labels never open their own link targets: a click only says which one.
    connect(ui->osLicenseLabel, &QLabel::linkActivated, this, [this] { emit openOSLicense(); });
    connect(ui->userLicenseLabel, &QLabel::linkActivated, this, [this] { emit openUserLicense(); });
    connect(ui->privacyLabel, &QLabel::linkActivated, this, [this] { emit openPrivacyLicense(); });
}

AboutWidget::~AboutWidget()
{
    delete ui;
}
