#pragma once
// A line edit with a caption inside its left end and a push button inside its
// right end; typed text runs between them. The download page's folder field and
// the upload page's album field use it. GUI thread only.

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

private:
    QLabel *label;
    QPushButton *button;
};
