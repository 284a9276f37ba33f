#include "widgets/mainbuttonpannel.h"
#include "ui_mainbuttonpannel.h"

MainButtonPannel::MainButtonPannel(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainButtonPannel)
{
    ui->setupUi(this);
    // Outside a dialog a push button ignores Return unless told otherwise; Space
    // presses it anyway. Tab moves between the two (the style sheet marks focus).
    ui->uploadButton->setAutoDefault(true);
    ui->downloadButton->setAutoDefault(true);
    setFocusProxy(ui->uploadButton);
    connect(ui->downloadButton, &QPushButton::clicked, this, &MainButtonPannel::download);
    connect(ui->uploadButton, &QPushButton::clicked, this, &MainButtonPannel::upload);
}

MainButtonPannel::~MainButtonPannel()
{
    delete ui;
}
