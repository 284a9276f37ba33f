#pragma once
// PLACEHOLDER of the sign-in page: its background, title buttons, painted service
// name and hint line, plus the signals and slots the main window connects. The
// sign-in screens (forms, passport, sign-in conversation) replace this file.

#include "libvaelstor/qlpassport.h"

#include <QPixmap>
#include <QSharedPointer>
#include <QWidget>

class MiniButton;
class QLabel;

class MainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MainWidget(QWidget *parent = nullptr);

    void resetLogin();

public slots:
    void updateTaskCount(int done, int total);

signals:
    void logined(QSharedPointer<Vaelstor::QLPassport> passport);
    void detailClicked();
    void downloadClicked();
    void uploadClicked();
    void closeClicked();
    void minimizeClicked();
    void openWeb(QString url);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap background;
    MiniButton *miniButton;
    MiniButton *closeButton;
    QLabel *hintLabel;
    int doneCount = 0;
    int totalCount = 0;
};
