#pragma once
// A line edit with a caption inside its left end and a push button inside its
// right end; typed text runs between them. The download page's folder field and
// the upload page's album field use it. The field places both children itself,
// inside the text area of its frame, so a style sheet's margins around the frame
// never carry the caption out of it. GUI thread only.

#include <QLineEdit>
#include <QMargins>

class QLabel;
class QPushButton;

class LabeledLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit LabeledLineEdit(QWidget *parent = nullptr);

    void setLabelText(const QString &text);
    QString labelText() const;
    void setLabelMargins(const QMargins &margins);
    QMargins labelMargins() const;
    void setButtonText(const QString &text);
    QString buttonText() const;
    // Installs a new case-insensitive completer over the list (owned by the field).
    void setCompletions(const QStringList &completions);

    // Fits caption and button to their size hints and keeps typed text between them.
    void adjustTextMargins();

signals:
    void buttonClicked(bool checked);

protected:
    bool event(QEvent *event) override;

private:
    // Puts the caption at the left end of the text area, its text on the typed
    // text's baseline, and the button at the right end.
    void placeChildren();

    QLabel *label;
    QPushButton *button;
};
