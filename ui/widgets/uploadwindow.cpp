#include "widgets/uploadwindow.h"

UploadWindow::UploadWindow(QWidget *parent)
    : TitledWindow(parent)
{
}

void UploadWindow::setSelectedPhotos(const QStringList &paths)
{
    selection = paths;
}

void UploadWindow::refreshGalleries()
{
}

void UploadWindow::setGallery(QSharedPointer<Vaelstor::QLGallery> g)
{
    gallery = std::move(g);
}

void UploadWindow::reset()
{
    gallery.reset();
    selection.clear();
}
