#pragma once
// The program's one message box: a frameless, window-modal dialog with a message
// and either two buttons side by side (accepting on the left, rejecting on the
// right) or one centred accepting button. exec() returns 1 after an accepting click
// and 0 after anything else (the right button, Escape, a close request). It paints
// its own rounded, shadowed card and can be dragged with the left button.
// GUI thread only.

#include <QDialog>
#include <QPixmap>
#include <QPoint>

namespace Ui {
class FramelessDialog;
}

// The dialog's card for a size: a soft grey shadow round a light rounded face.
QPixmap paintShadow(int width, int height, int radius);

class FramelessDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget *parent = nullptr);
    ~FramelessDialog() override;

    void setText(const QString &text);
    // The accepting text goes on the left and on the single button, the rejecting
    // text on the right.
    void setButtonTexts(const QString &acceptText, const QString &rejectText);
    void setSingleButton(bool single);
    bool isSingleButton() const;

    const QPixmap &background() const { return shadow; }

    // Shown at most as wide as the window it belongs to (a long text wraps), and
    // centred over it; a dialog without a parent over the standalone owner.
    void setVisible(bool visible) override;

    // The widest a dialog without a parent window gets: the main window's width.
    static constexpr int standaloneMaxWidth = 333;

    // The window a dialog without a parent (the update check's messages, the
    // restart question) belongs to: the main window. Such a dialog is shown
    // transient for it (kept above it, and blocking it while modal), and centred
    // over it while it is shown, wherever it was moved. Without one, or while it
    // is hidden, such a dialog is centred on the screen.
    static void setStandaloneOwner(QWidget *owner);
    static QWidget *standaloneOwner();

signals:
    // Emitted before the dialog closes, so listeners still see it open. The single
    // button emits neither.
    void leftButtonClicked();
    void rightButtonClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::FramelessDialog *ui;
    QPoint pressPos;
    bool dragging = false;
    bool singleButtonMode = false;
    QPixmap shadow;
};
