/*
 * Lays out by hand, top to bottom, a separating line, the folder field with its button, and the
 * download button. The field starts on the default folder. Its button opens a folder dialog at
 * startFolder, and a chosen folder replaces the field's text. The download button's clicks are
 * passed on as downloadButtonClicked, and reset puts back the default folder and the button text
 * saved at construction.
 */
#include "widgets/downloadselectwidget.h"

#include "widgets/labeledlineedit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

DownloadSelectWidget::DownloadSelectWidget(QWidget *parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DownloadSelectWidget"));
    resize(288, 130);
    setWindowTitle(QStringLiteral("Form"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    // A margin of -1 keeps the style's own left and right margins, while the top and bottom are
    // zero.
    verticalLayout->setContentsMargins(-1, 0, -1, 0);
    boundaryLine = new QFrame(this);
    boundaryLine->setObjectName(QStringLiteral("boundaryLine"));
    boundaryLine->setFrameShape(QFrame::HLine);
    boundaryLine->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(boundaryLine);
    selectInput = new LabeledLineEdit(this);
    selectInput->setObjectName(QStringLiteral("selectInput"));
    verticalLayout->addWidget(selectInput, 0, Qt::AlignHCenter);
    pushButton = new QPushButton(this);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setText(tr("下载（0个相册）"));
    verticalLayout->addWidget(pushButton, 0, Qt::AlignHCenter);

    // The translated "download (0 albums)" text is saved here, so reset can bring it back after
    // the page has changed it.
    defaultButtonText = pushButton->text();
    selectInput->setLabelText(tr("下载到："));
    showFolder(QDir::toNativeSeparators(defaultFolder()));
    selectInput->setButtonText(QString(QChar(0xF07C)));
    selectInput->setLabelMargins(QMargins(10, 0, 0, 0));
    connect(pushButton, &QPushButton::clicked, this, &DownloadSelectWidget::downloadButtonClicked);
    connect(selectInput, &LabeledLineEdit::buttonClicked, this, &DownloadSelectWidget::selectDestDir);
}

DownloadSelectWidget::~DownloadSelectWidget() = default;

QString DownloadSelectWidget::defaultFolder()
{
    // cleanPath removes doubled or trailing separators that the home path could add before the
    // folder name.
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/Vaelstor"));
}

QString DownloadSelectWidget::destination() const
{
    return selectInput->text();
}

void DownloadSelectWidget::setButtonText(const QString &text)
{
    pushButton->setText(text);
}

void DownloadSelectWidget::setButtonEnabled(bool enabled)
{
    pushButton->setEnabled(enabled);
}

void DownloadSelectWidget::reset()
{
    showFolder(defaultFolder());
    pushButton->setText(defaultButtonText);
}

void DownloadSelectWidget::selectDestDir()
{
    // A cancelled dialog returns an empty string, which leaves the field as it was. Symlinks are
    // not resolved, so the path stays as the user picked it.
    const QString folder = QFileDialog::getExistingDirectory(this, tr("选择下载目的文件夹"), startFolder(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!folder.isEmpty())
        showFolder(QDir::toNativeSeparators(folder));
}

QString DownloadSelectWidget::startFolder() const
{
    // The folder shown in the field, or the nearest one above it that exists (the
    // default folder is only made by the first download); the home folder when
    // the field names nothing usable.
    const QString shown = QDir::fromNativeSeparators(selectInput->text().trimmed());
    // A relative path such as "photos" names no place to start from, so the home folder is used.
    if (shown.isEmpty() || QDir::isRelativePath(shown))
        return QDir::homePath();
    QString path = QDir::cleanPath(shown);
    // Climbs one folder at a time until it finds a folder that exists. For /home/u/Vaelstor/a,
    // where only /home/u exists, it returns /home/u. If it reaches the root, whose parent is
    // itself, the home folder is used instead.
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return QDir::homePath();
        path = parent;
    }
    return path;
}

void DownloadSelectWidget::showFolder(const QString &path)
{
    selectInput->setText(path);
    // A long path shows from its start; the folder's own name may be cut at the end.
    selectInput->setCursorPosition(0);
}

void DownloadSelectWidget::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Drawing PE_Widget lets a style sheet's background show on this plain QWidget subclass.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
