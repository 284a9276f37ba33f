#pragma once
// How a secret (password, token, security value, nonce, cookie value, block key,
// signature) appears in the program's log or on screen: "<name>(len=N)", N being the
// length of its UTF-8 form. No byte of the value is ever shown.

#include <QString>

QString maskSecret(const QString &name, const QString &value);
QString maskSecret(const QString &name, const QByteArray &value);
