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

class QEventLoop;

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
    // Whether Return and Enter press a button, as in any dialog (the focused
    // one, else the accepting one). Off, they do nothing: the question is
    // answered with a click, or declined with Escape.
    void setReturnAnswers(bool answers);

    // exec() for a question the program raises by itself, which the user did
    // not call up: it shows above the window it belongs to without taking the
    // keyboard from whatever the user types in, and that window takes no input
    // (mouse, keys, wheel, touch) until it is answered, as under exec(); a
    // press into that window brings the question forward. Qt's X11 platform
    // activates every modal window it maps, so the dialog is shown modeless
    // and the window is held here. Qt tells a window manager not to activate
    // the window from what it reads when it makes the native window: a dialog
    // that may have been shown before sets Qt::WA_ShowWithoutActivating before
    // its first showing (and whoever shows it for the user activates it). A
    // dialog already shown is left as it is and answered as by exec().
    int execWithoutActivating();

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
    // The loop of execWithoutActivating while it runs: it ends when the dialog
    // is hidden, as exec()'s does.
    QEventLoop *quietLoop = nullptr;
};
