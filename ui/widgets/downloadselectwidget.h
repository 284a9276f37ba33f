#pragma once
// The bar under the download page's album grid: the download folder field
// (with a folder-dialog button inside it) and the download button. It checks
// and starts nothing itself; the page reads the field and drives the button.
// GUI thread only.

#include <QString>
#include <QWidget>

class LabeledLineEdit;
class QFrame;
class QPushButton;
class QVBoxLayout;

class DownloadSelectWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadSelectWidget(QWidget *parent = nullptr);
    ~DownloadSelectWidget() override;

    // The field's text exactly as it stands.
    QString destination() const;
    void setButtonText(const QString &text);
    void setButtonEnabled(bool enabled);
    // The default folder and the default button text; the enabled state stays.
    void reset();

    LabeledLineEdit *destinationField() const { return selectInput; }
    QPushButton *downloadButton() const { return pushButton; }

    // The folder the field starts with: "Vaelstor" in the home folder.
    static QString defaultFolder();
    // Where the folder dialog opens: the shown folder or its nearest existing parent.
    QString startFolder() const;

signals:
    void downloadButtonClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void selectDestDir();

private:
    void showFolder(const QString &path);
    QVBoxLayout *verticalLayout;
    QFrame *boundaryLine;
    LabeledLineEdit *selectInput;
    QPushButton *pushButton;
    QString defaultButtonText;
};
