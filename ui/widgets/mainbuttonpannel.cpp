#include "widgets/mainbuttonpannel.h"
#include "ui_mainbuttonpannel.h"

MainButtonPannel::MainButtonPannel(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainButtonPannel)
{
    ui->setupUi(this);
    connect(ui->downloadButton, &QPushButton::clicked, this, &MainButtonPannel::download);
    connect(ui->uploadButton, &QPushButton::clicked, this, &MainButtonPannel::upload);
}

MainButtonPannel::~MainButtonPannel()
{
    delete ui;
}
