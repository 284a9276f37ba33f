#pragma once

#include "pictures/decodepool.h"

#include <QDialog>
#include <QPoint>

class QThreadPool;

namespace Ui {
class CaptchaDialog;
}

// Asks the user to type the characters of a captcha image. The sign-in page makes
// one per captcha with itself as parent, gives it the image bytes the passport
// fetched, runs it with exec() and reads code() after an accepting result. Talks to
// no network; GUI thread only.
class CaptchaDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CaptchaDialog(QWidget *parent = nullptr);
    ~CaptchaDialog() override;

    // Shows the image in place of the loading text, scaled down to fit a box of
    // the usual captcha's size when it is larger. The format is detected from
    // the bytes; bytes that are no image (or none), or an image larger than
    // BoundedImage allows, leave the label empty. Returns at once: the picture
    // is decoded off the GUI thread (a large one takes a second) and shown
    // from the event loop; meanwhile the loading text shows. A later call wins
    // over a picture still being decoded.
    void setImage(const QByteArray &data);
    // A picture given to setImage is still being decoded.
    bool isLoading() const { return decoding != nullptr; }
    // The typed text without leading and trailing white space.
    QString code() const;

    QSize sizeHint() const override;

    // The threads that decode captchas, one set for the whole program, which a
    // dialog never waits for. Tests hold them to see a picture arrive later.
    static QThreadPool *decoders();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showImage(const QImage &image);

    Ui::CaptchaDialog *ui;
    QPoint pressPos;
    bool dragging;
    // The decode of the latest picture, while it runs.
    DecodePool::Cancel decoding;
};
