#include "ratecontroller.h"

#include "ratednetworkreply.h"

#include <QDebug>
#include <QNetworkReply>

#include <atomic>

namespace {
std::atomic<bool> controllerGone{false};
}

RateController::RateController() = default;

RateController::~RateController()
{
    controllerGone = true;
}

RateController *RateController::instance()
{
    if (controllerGone)
        return nullptr;
    static RateController controller;
    return controllerGone ? nullptr : &controller;
}

void RateController::addSocket(const QSharedPointer<RatedNetworkReply> &wrapper)
{
    if (!wrapper || !wrapper->reply())
        return;
    QWeakPointer<RatedNetworkReply> weak = wrapper;
    QNetworkReply *reply = wrapper->reply().data();
    // The body is moved as it arrives, so it is held once (in the wrapper)
    // rather than in the reply's buffer and then again in the wrapper.
    auto mover = [weak, reply]() {
        const QSharedPointer<RatedNetworkReply> strong = weak.toStrongRef();
        if (!strong) {
            qDebug() << "weak pointer is invalid";
            return;
        }
        strong->transfer(reply->bytesAvailable());
    };
    // A length the wrapper refuses stops the reply before its body.
    connect(reply, &QNetworkReply::metaDataChanged, reply,
            [weak]() {
                if (const QSharedPointer<RatedNetworkReply> strong = weak.toStrongRef())
                    strong->checkHeaders();
            },
            Qt::DirectConnection);
    connect(reply, &QNetworkReply::readyRead, reply, mover, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, reply, mover, Qt::DirectConnection);
    m_sockets.insert(wrapper);
}

void RateController::removeSocket(const QSharedPointer<RatedNetworkReply> &wrapper)
{
    m_sockets.remove(wrapper);
}

int RateController::registeredCount() const
{
    return m_sockets.size();
}
