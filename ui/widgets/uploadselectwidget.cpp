#include "widgets/uploadselectwidget.h"

#include "widgets/gallerylistitem.h"
#include "widgets/gallerylistview.h"
#include "widgets/labeledlineedit.h"
#include "widgets/shownname.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {

// Whether the name field's text names this album: as the service stores the
// name, or as the list shows it (a click puts the shown form in the field).
bool namesAlbum(const QString &text, const QMap<int, QVariant> &album)
{
    const QString name = album.value(0).toString();
    return text == name || text == shownName(name);
}

} // namespace

UploadSelectWidget::UploadSelectWidget(QWidget *parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UploadSelectWidget"));
    resize(292, 373);
    setWindowTitle(QStringLiteral("Form"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, -1);
    galleryListView = new GalleryListView(this);
    galleryListView->setObjectName(QStringLiteral("galleryListView"));
    verticalLayout->addWidget(galleryListView, 0, Qt::AlignHCenter);
    boundaryLine = new QFrame(this);
    boundaryLine->setObjectName(QStringLiteral("boundaryLine"));
    boundaryLine->setFrameShape(QFrame::HLine);
    boundaryLine->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(boundaryLine);
    lineEdit = new LabeledLineEdit(this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    verticalLayout->addWidget(lineEdit);
    pushButton = new QPushButton(this);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setText(tr("上传"));
    verticalLayout->addWidget(pushButton);

    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/resources/fontawesome-webfont.ttf"));
    lineEdit->setLabelText(tr("新建相册："));
    lineEdit->setButtonText(QString(QChar(0xF106)));
    lineEdit->setLabelMargins(QMargins(10, 0, 0, 0));
    setDefaultGalleryName();
    collapseGalleryList();

    connect(lineEdit, &LabeledLineEdit::buttonClicked, lineEdit, [this](bool) { toggleGalleryList(); },
            Qt::DirectConnection);
    // Only the user's own typing looks for an album of that name: a click puts
    // the clicked row's name in the field, and that must not tick another row
    // that happens to share it.
    connect(lineEdit, &QLineEdit::textEdited, lineEdit, [this] { onNameEdited(); }, Qt::DirectConnection);
    connect(lineEdit, &QLineEdit::textChanged, lineEdit, [this] { updateUploadButton(); }, Qt::DirectConnection);
    connect(galleryListView, &GalleryListView::itemChecked, galleryListView,
            [this](GalleryListItem *item) { onGalleryChecked(item); }, Qt::DirectConnection);
    connect(pushButton, &QPushButton::clicked, this, &UploadSelectWidget::uploadButtonClicked);
}

UploadSelectWidget::~UploadSelectWidget() = default;

void UploadSelectWidget::addGallery(const QMap<int, QVariant> &album)
{
    auto *item = new GalleryListItem;
    item->setData(album);
    galleryListView->addItem(item);
    // A name field that already names this album means this album, exactly as
    // if it had been chosen: the row is ticked, or the upload would create a
    // second album of the same name. Of several albums of that name the one
    // ticked before the list came keeps the tick, else the first.
    if (!namesAlbum(lineEdit->text(), album))
        return;
    const QList<GalleryListItem *> checked = galleryListView->checkedItems();
    const bool chosenBefore = chosenAlbum.isValid() && album.value(albumIdKey) == chosenAlbum;
    if (checked.isEmpty() || (chosenBefore && checked.first()->data().value(albumIdKey) != chosenAlbum)) {
        galleryListView->uncheckAll();
        item->setChecked(true);
        lineEdit->setLabelText(tr("选择相册："));
    }
}

void UploadSelectWidget::clearGalleries()
{
    // The album ticked stays remembered, so that the list that follows ticks it again.
    galleryListView->clear();
    lineEdit->setLabelText(tr("新建相册："));
}

QMap<int, QVariant> UploadSelectWidget::selectedGallery() const
{
    const QList<GalleryListItem *> checked = galleryListView->checkedItems();
    return checked.isEmpty() ? QMap<int, QVariant>() : checked.first()->data();
}

QString UploadSelectWidget::galleryName() const
{
    return lineEdit->text();
}

void UploadSelectWidget::reset()
{
    lineEdit->clear();
    galleryListView->clear();
    chosenAlbum = QVariant();
    lineEdit->setLabelText(tr("新建相册："));
    setDefaultGalleryName();
}

void UploadSelectWidget::setDefaultGalleryName()
{
    lineEdit->setText(QDateTime::currentDateTime().toString(tr("yyyyMMdd")));
}

void UploadSelectWidget::setUploadButtonText(const QString &text)
{
    pushButton->setText(text);
}

void UploadSelectWidget::expandGalleryList()
{
    lineEdit->setButtonText(QString(QChar(0xF107)));
    galleryListView->show();
    galleryListExpanded = true;
}

void UploadSelectWidget::collapseGalleryList()
{
    lineEdit->setButtonText(QString(QChar(0xF106)));
    galleryListView->hide();
    galleryListExpanded = false;
}

void UploadSelectWidget::toggleGalleryList()
{
    if (galleryListExpanded)
        collapseGalleryList();
    else
        expandGalleryList();
}

void UploadSelectWidget::onNameEdited()
{
    // A typed name ticks the album of that name; of several, the one ticked
    // last keeps the tick, else the first. Any other text unticks every row.
    const QString name = lineEdit->text();
    GalleryListItem *pick = nullptr;
    for (GalleryListItem *item : galleryListView->items()) {
        if (!namesAlbum(name, item->data()))
            continue;
        if (!pick)
            pick = item;
        if (chosenAlbum.isValid() && item->data().value(albumIdKey) == chosenAlbum) {
            pick = item;
            break;
        }
    }
    galleryListView->uncheckAll();
    if (pick) {
        pick->setChecked(true);
        chosenAlbum = pick->data().value(albumIdKey);
    }
    lineEdit->setLabelText(pick ? tr("选择相册：") : tr("新建相册："));
}

void UploadSelectWidget::updateUploadButton()
{
    pushButton->setDisabled(uploadHeld || lineEdit->text().trimmed().isEmpty());
}

void UploadSelectWidget::setUploadHeld(bool held)
{
    uploadHeld = held;
    updateUploadButton();
}

void UploadSelectWidget::onGalleryChecked(GalleryListItem *item)
{
    chosenAlbum = item->data().value(albumIdKey);
    lineEdit->setLabelText(tr("选择相册："));
    // The name as the list shows it: direction controls in a name from the
    // service would reorder the field's text and make it read as another name.
    lineEdit->setText(shownName(item->data().value(0).toString()));
    collapseGalleryList();
}

void UploadSelectWidget::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
