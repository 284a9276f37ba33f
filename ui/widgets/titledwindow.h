#pragma once
// A page with its own title bar (back button, title, minimise and close buttons)
// over the shared page background, with one slot for the page's content. The About
// page and the transfer pages derive from it; the main window connects its three
// signals. GUI thread only.

#include <QLabel>
#include <QWidget>

namespace Ui {
class TitledWindow;
}

class QPixmap;

// The title of a page: one line, centred, standing on the baseline of the
// label's own font in every language. A plain label lays its line out with the
// ascent and descent of every font its characters fall back to, so a Chinese
// title (a CJK font with a taller line box) asked for a taller label and sat
// lower than an English one.
class TitleLabel : public QLabel
{
public:
    explicit TitleLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class TitledWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TitledWindow(QWidget *parent = nullptr);
    ~TitledWindow() override;

    // Puts content in place of the form's placeholder (searched in nested layouts
    // too) and makes the window its parent. A second call replaces nothing, but the
    // widget still becomes a child of the window.
    void setContentWidget(QWidget *content);
    // The caller translates the text.
    void setTitle(const QString &title);
    QString title() const;

    // The page background shared by every title window; loaded by the first one.
    static const QPixmap *sharedBackground();

signals:
    void closeClicked();
    void minimizeClicked();
    void backClicked();

protected:
    // A press near the back button (10 px beside it, 20 px above and below) clicks
    // it; any other press goes on to the parent window, which drags.
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::TitledWindow *ui;
};
