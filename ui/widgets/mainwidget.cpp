#include "widgets/mainwidget.h"
#include "ui_mainwidget.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include "libvaelstor/config.h"
#include "libvaelstor/log.h"
#include "network/httplayer.h"
#include "utils/clientidentity.h"
#include "widgets/captchadialog.h"
#include "widgets/checksafephoneform.h"
#include "widgets/framelessdialog.h"
#include "widgets/mainbuttonpannel.h"
#include "widgets/secondsteploginform.h"

using Vaelstor::QLPassport;
using LoginResult = Vaelstor::QLPassport::LoginResult;

namespace {

QString masked(const char *name, const std::string &secret)
{
    return QString::fromStdString(Vaelstor::maskSecret(name, secret));
}

} // namespace

MainWidget::MainWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainWidget)
    , secondStepForm(nullptr)
    , mainButtonPannel(nullptr)
    , checkSafePhoneForm(nullptr)
    , state(Idle)
    , countTextRect(QPoint(10, 202), QPoint(320, 222))
    , detailLinkRect(QPoint(10, 222), QPoint(320, 242))
    , doneCount(0)
    , totalCount(0)
    , captchaNeeded(false)
    , accountBase(QString::fromStdString(Vaelstor::Config::accountBaseUrl()))
{
    createPassport();

    ui->setupUi(this);
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_TranslucentBackground);
    background.reset(new QPixmap(QStringLiteral(":/background/resources/bg1.png")));

    secondStepForm = new SecondStepLoginForm(this);
    mainButtonPannel = new MainButtonPannel(this);
    checkSafePhoneForm = new CheckSafePhoneForm(this);
    secondStepForm->hide();
    mainButtonPannel->hide();
    checkSafePhoneForm->hide();

    ui->miniButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/mini_1.png")));
    ui->closeButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/close_1.png")));
    connect(ui->miniButton, &QAbstractButton::clicked, ui->miniButton, [this] { emit minimizeClicked(); },
            Qt::DirectConnection);
    connect(ui->closeButton, &QAbstractButton::clicked, ui->closeButton, [this] { emit closeClicked(); },
            Qt::DirectConnection);

    setFocusProxy(ui->loginForm);
    setFocus(Qt::OtherFocusReason);

    connect(ui->loginForm, &LoginForm::tryLogin, this, &MainWidget::tryLogin);
    connect(secondStepForm, &SecondStepLoginForm::loginPressed, secondStepForm, [this] { submitSecondStep(); },
            Qt::DirectConnection);
    connect(checkSafePhoneForm, &CheckSafePhoneForm::submit, checkSafePhoneForm, [this] { submitSafePhoneCode(); },
            Qt::DirectConnection);
    connect(checkSafePhoneForm, &CheckSafePhoneForm::smsSend, checkSafePhoneForm, [this] { sendSafePhoneSms(); },
            Qt::DirectConnection);
    connect(mainButtonPannel, &MainButtonPannel::download, this, &MainWidget::downloadClicked);
    connect(mainButtonPannel, &MainButtonPannel::upload, this, &MainWidget::uploadClicked);
}

MainWidget::~MainWidget()
{
    delete ui;
    loginParams.reset();
    passport.reset();
    background.reset();
}

void MainWidget::createPassport()
{
    // Every passport gets a transport of its own; the passport calls the factory once.
    passport.reset(new QLPassport);
    passport->setMethods(&HttpLayer::wrapMethod);
    ++passportGeneration;
    smsPending = false;
}

Vaelstor::LoginCallback MainWidget::callbackTo(void (MainWidget::*handler)(LoginResult))
{
    // A late answer must find neither a destroyed page nor a page that has moved on
    // to a new passport (sign-out in between).
    QPointer<MainWidget> self(this);
    const quint64 generation = passportGeneration;
    return [self, generation, handler](LoginResult result) {
        if (self && self->passportGeneration == generation)
            (self.data()->*handler)(result);
    };
}

// The record is made by every attempt; a step reached some other way finds a
// fresh one instead of none.
void MainWidget::ensureRecord()
{
    if (!loginParams)
        loginParams.reset(new Vaelstor::LoginParams);
}

int MainWidget::showMessage(const QString &text, bool singleButton)
{
    auto *dialog = new FramelessDialog(this);
    dialog->setText(text);
    dialog->setButtonTexts(tr("确定"), tr("取消"));
    dialog->setSingleButton(singleButton);
    const int result = dialog->exec();
    dialog->deleteLater();
    return result;
}

void MainWidget::tryLogin(const QString &user, const QString &password)
{
    if (user.isEmpty() || password.isEmpty()) {
        showMessage(tr("请输入正确的用户名和密码"));
        return;
    }
    // The page is disabled while a request is outstanding; a call from elsewhere
    // must not start a second sign-in beside it.
    if (state == LoggingIn) {
        qDebug() << "sign-in already in progress, request ignored";
        return;
    }
    setState(LoggingIn);

    const QString agent = userAgentString();
    const QString device = qEnvironmentVariableIsSet("randomDeviceId") ? QUuid::createUuid().toString() : deviceId();
    qDebug() << "user agent:" << agent << "device id:" << masked("deviceId", device.toStdString());

    loginParams.reset(new Vaelstor::LoginParams);
    loginParams->sid = "vaelstor";
    loginParams->user = user.toStdString();
    loginParams->pwd = password.toStdString();
    loginParams->deviceId = device.toStdString();
    loginParams->userAgent = agent.toStdString();
    loginParams->serviceParam = "{\"checkSafePhone\":true}";
    loginParams->userId = 0;
    loginParams->json = true;
    loginParams->trust = false;

    if (captchaNeeded) {
        // The passport keeps the captcha address of the refused attempt: no purge.
        qDebug() << "captcha code need";
        QPointer<MainWidget> self(this);
        const quint64 generation = passportGeneration;
        passport->loadCaptchaImageData([self, generation](const std::string &image) {
            if (self && self->passportGeneration == generation)
                self->handleCaptchaImage(image);
        });
        return;
    }
    qDebug() << "right before passport purging";
    passport->purge();
    qDebug() << "passport content purged";
    passport->setLoginParams(*loginParams);
    passport->login(callbackTo(&MainWidget::handleLogin));
    qDebug() << "performing login in passport...";
}

void MainWidget::handleCaptchaImage(const std::string &image)
{
    auto *dialog = new CaptchaDialog(this);
    dialog->setImage(QByteArray::fromStdString(image));
    const int result = dialog->exec();
    const QString code = dialog->code();
    dialog->deleteLater();

    if (result == QDialog::Accepted) {
        // Still signing in, and every further attempt of this sign-in carries a new captcha.
        loginParams->captCode = code.toStdString();
        passport->setLoginParams(*loginParams);
        passport->login(callbackTo(&MainWidget::handleLogin));
        return;
    }
    setState(Idle);
    captchaNeeded = false;
}

void MainWidget::handleLogin(LoginResult result)
{
    qDebug() << "login handled with" << static_cast<int>(result);
    switch (result) {
    case QLPassport::Success:
        setState(LoggedIn);
        break;
    case QLPassport::WrongPassword:
    case QLPassport::InvalidAccount:
        showMessage(tr("请输入正确的用户名和密码"));
        setState(Idle);
        break;
    case QLPassport::SecurityLocked:
        showMessage(tr("您的账户由于安全因素已禁止登录"));
        setState(Idle);
        break;
    case QLPassport::NeedCaptcha:
        captchaNeeded = true;
        setState(Idle);
        tryLogin(ui->loginForm->username(), ui->loginForm->password());
        break;
    case QLPassport::NeedSecondStep:
        setState(SecondStep);
        // A code in the form means one was sent and refused.
        if (!secondStepForm->code().isEmpty())
            showMessage(tr("请输入正确的口令"));
        secondStepForm->reset();
        break;
    case QLPassport::NeedPhoneVerify:
        // The phone requests go out with what the first step established.
        ensureRecord();
        loginParams->userId = passport->userId();
        loginParams->passToken = passport->passToken();
        loginParams->deviceId = passport->deviceId();
        setState(CheckSafePhone);
        break;
    case QLPassport::NoSafePhone:
        setState(Idle);
        if (showMessage(tr("您的账户没有绑定手机，请在网页端进行绑定"), false) == QDialog::Accepted)
            emit openWeb(accountPhonePage());
        break;
    default:
        showLoginFailure(result);
        setState(Idle);
        break;
    }
}

// The message for a sign-in that ended without a next step.
void MainWidget::showLoginFailure(LoginResult result)
{
    switch (result) {
    case QLPassport::NetworkError:
        showMessage(tr("网络异常，无法登录"));
        break;
    case QLPassport::ServerError:
        showMessage(tr("服务器异常，暂时无法登录"));
        break;
    case QLPassport::ServerBusy:
        showMessage(tr("系统忙，请稍后再试"));
        break;
    default:
        showMessage(tr("未知错误，无法登录"));
        break;
    }
}

QString MainWidget::accountPhonePage() const
{
    // The account page lives on the host of the configured sign-in endpoint.
    const QString origin =
        accountBase.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    return tr("%1/?checkSafePhone=true&_locale=%2").arg(origin, locale().name());
}

void MainWidget::submitSecondStep()
{
    const QString code = secondStepForm->code();
    if (code.isEmpty()) {
        showMessage(tr("请输入正确的口令"));
        secondStepForm->setFocus(Qt::OtherFocusReason);
        return;
    }
    ensureRecord();
    loginParams->trust = secondStepForm->trustDevice();
    loginParams->code = code.toStdString();
    passport->setLoginParams(*loginParams);
    setState(LoggingIn);
    passport->secondStepLogin(callbackTo(&MainWidget::handleLogin));
}

void MainWidget::sendSafePhoneSms()
{
    // The form locks its button for 30 s, but a slow answer can outlast that: one
    // request at a time, the pending one's answer decides.
    if (smsPending) {
        qDebug() << "sms ticket request still pending";
        return;
    }
    smsPending = true;
    passport->sendPhoneTicket(callbackTo(&MainWidget::handleSmsTicketResponse));
}

void MainWidget::handleSmsTicketResponse(LoginResult result)
{
    smsPending = false;
    qDebug() << "try to send sms ticket:" << static_cast<int>(result);
    if (result == QLPassport::Success) {
        qDebug() << "ticket sent";
        return;
    }
    showMessage(tr("无法发送短信，您今日短信额度可能已经用完"));
    // A failed request (network, server, quota) must not lock the send button for
    // good: it is usable again at once. A code received earlier can still be sent.
    checkSafePhoneForm->stopCountdown(false);
    setState(Idle);
}

void MainWidget::submitSafePhoneCode()
{
    ensureRecord();
    loginParams->json = true;
    loginParams->trust = checkSafePhoneForm->trustDevice();
    loginParams->ticket = checkSafePhoneForm->code().toStdString();
    passport->setLoginParams(*loginParams);
    // The page takes no input while the code is checked, so a second click cannot
    // send a second verification beside the first.
    stateBeforeVerify = state;
    setState(LoggingIn);
    passport->verifyPhone(callbackTo(&MainWidget::handleVerifyPhoneResponse));
}

void MainWidget::handleVerifyPhoneResponse(LoginResult result)
{
    qDebug() << "try to verify ticket:" << static_cast<int>(result);
    if (result == QLPassport::Success) {
        qDebug() << "ticket is correct" << masked("serviceToken", passport->serviceToken())
                 << masked("passToken", passport->passToken());
        setState(LoggedIn);
        return;
    }
    // Back to the phone form as it was.
    setState(static_cast<State>(stateBeforeVerify));
    switch (result) {
    case QLPassport::NetworkError:
    case QLPassport::ServerError:
    case QLPassport::ServerBusy:
        // A failure of the network or the service is no verdict on the code.
        showLoginFailure(result);
        break;
    default:
        showMessage(tr("短信口令错误，请您重新输入"));
        break;
    }
    checkSafePhoneForm->setFocus(Qt::OtherFocusReason);
}

QWidget *MainWidget::formInSlot() const
{
    for (QWidget *form : {static_cast<QWidget *>(ui->loginForm), static_cast<QWidget *>(secondStepForm),
                          static_cast<QWidget *>(checkSafePhoneForm), static_cast<QWidget *>(mainButtonPannel)}) {
        if (ui->verticalLayout->indexOf(form) >= 0)
            return form;
    }
    return nullptr;
}

void MainWidget::putInFormSlot(QWidget *form, Qt::Alignment alignment)
{
    QWidget *current = formInSlot();
    if (current && current != form) {
        delete ui->verticalLayout->replaceWidget(current, form);
        current->hide();
    }
    ui->verticalLayout->setAlignment(form, alignment);
    form->show();
}

void MainWidget::setState(State s)
{
    switch (s) {
    case LoggingIn:
        setEnabled(false);
        break;
    case SecondStep:
        setEnabled(true);
        putInFormSlot(secondStepForm, Qt::AlignHCenter);
        secondStepForm->setFocus(Qt::OtherFocusReason);
        break;
    case CheckSafePhone:
        setEnabled(true);
        checkSafePhoneForm->setPhone(QString::fromStdString(passport->phone()));
        putInFormSlot(checkSafePhoneForm, Qt::AlignHCenter);
        checkSafePhoneForm->setFocus(Qt::OtherFocusReason);
        break;
    case LoggedIn:
        putInFormSlot(mainButtonPannel, Qt::Alignment());
        setEnabled(true);
        // The home page works from the keyboard: focus starts on its first button.
        mainButtonPannel->setFocus(Qt::OtherFocusReason);
        ui->loginForm->clear();
        state = s;
        update();
        emit logined(passport);
        return;
    case TransferCount:
        break;
    case Idle:
    default:
        setEnabled(true);
        break;
    }
    state = s;
    update();
}

void MainWidget::resetLogin()
{
    passport->purge();
    createPassport();
    loginParams.reset(new Vaelstor::LoginParams);
    loginParams->json = true;
    loginParams->trust = false;
    captchaNeeded = false;
    setState(Idle);

    secondStepForm->hide();
    mainButtonPannel->hide();
    secondStepForm->reset();
    ui->loginForm->clear();
    checkSafePhoneForm->reset();
    putInFormSlot(ui->loginForm, Qt::Alignment());
    update();
}

void MainWidget::updateTaskCount(int done, int total)
{
    doneCount = done;
    totalCount = total;
    // The count and its link belong to the signed-in home page, and only once there
    // is something to show; otherwise the link would lead to an empty or foreign list.
    if (state != LoggedIn && state != TransferCount)
        return;
    if (total > 0) {
        setState(TransferCount);
    } else {
        state = LoggedIn; // the signed-in look without the count; logined is not repeated
        update();
    }
}

void MainWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.drawPixmap(QRect(0, 0, width(), height()), *background, QRect());

    painter.save();
    painter.setOpacity(0.8);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    if (state == TransferCount) {
        QFont font = painter.font();
        font.setPixelSize(15);
        painter.setFont(font);
        painter.drawText(countTextRect, Qt::AlignCenter, tr("已传输%1/%2张").arg(doneCount).arg(totalCount));
        font.setPixelSize(14);
        font.setUnderline(true);
        painter.setFont(font);
        painter.setOpacity(0.6);
        const QString link = tr("查看详情");
        painter.drawText(detailLinkRect, Qt::AlignCenter, link);
        detailHitRect = painter.boundingRect(detailLinkRect, Qt::AlignCenter, link);
    } else {
        painter.drawText(countTextRect, Qt::AlignHCenter | Qt::AlignTop, tr("Vaelstor服务"));
    }
    painter.restore();
}

void MainWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (state == TransferCount && detailHitRect.contains(event->localPos().toPoint())) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    unsetCursor();
    QWidget::mouseMoveEvent(event);
}

void MainWidget::mousePressEvent(QMouseEvent *event)
{
    if (state == TransferCount && detailHitRect.contains(event->localPos().toPoint())) {
        emit detailClicked();
        return;
    }
    // Ignored here, so the main window behind the page starts dragging.
    QWidget::mousePressEvent(event);
}
