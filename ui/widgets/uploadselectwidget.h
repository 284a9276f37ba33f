#pragma once
// The lower half of the upload page: a fold-out list of the user's albums, the
// album name field and the upload button. A checked row means "upload into
// that album"; no checked row means "create an album named like the field".
// It keeps no album data of its own. GUI thread only.

#include <QMap>
#include <QVariant>
#include <QWidget>

class GalleryListItem;
class GalleryListView;
class LabeledLineEdit;
class QFrame;
class QPushButton;
class QVBoxLayout;

class UploadSelectWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UploadSelectWidget(QWidget *parent = nullptr);
    ~UploadSelectWidget() override;

    // The row map's key of the album id, by which rows of one name stay apart.
    static constexpr int albumIdKey = Qt::UserRole;

    // Appends a row; when the name field holds the album's name and no row is
    // ticked yet, or this is the album ticked before the list was refreshed,
    // the row is ticked.
    void addGallery(const QMap<int, QVariant> &album);
    // Removes every row; the name field keeps its text and the album ticked is
    // remembered for the list that follows.
    void clearGalleries();
    // The map of the first checked row, or an empty map.
    QMap<int, QVariant> selectedGallery() const;
    // The name field's text, not trimmed.
    QString galleryName() const;
    void reset();
    void setDefaultGalleryName();
    void setUploadButtonText(const QString &text);
    void expandGalleryList();
    void collapseGalleryList();
    bool isGalleryListExpanded() const { return galleryListExpanded; }
    // While held the upload button stays disabled: while an album is being
    // created, so a second press cannot create a second album, and while a
    // sign-out winds down.
    void setUploadHeld(bool held);

    GalleryListView *listView() const { return galleryListView; }
    LabeledLineEdit *nameField() const { return lineEdit; }
    QPushButton *uploadButton() const { return pushButton; }

signals:
    void uploadButtonClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void toggleGalleryList();
    void onNameEdited();
    void updateUploadButton();
    void onGalleryChecked(GalleryListItem *item);

    QVBoxLayout *verticalLayout;
    GalleryListView *galleryListView;
    QFrame *boundaryLine;
    LabeledLineEdit *lineEdit;
    QPushButton *pushButton;
    bool galleryListExpanded = false;
    bool uploadHeld = false;
    // The album id of the row ticked last by a click or by typing; invalid
    // after reset.
    QVariant chosenAlbum;
};
